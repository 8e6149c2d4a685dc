#pragma once
// Netplay session front: what the execution core asks of it.
int psx_netplay_active();
void psx_netplay_pump();
