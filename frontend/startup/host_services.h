#pragma once
// Fills the console core's service table with the front end, state, netplay,
// overlay and mod services. Programs call it once at start-up, before the
// machine runs; without it the core runs with the least forms.
void psx_host_services_install();
