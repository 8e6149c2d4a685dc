// Linked with every object of the core library and nothing above it: building
// this program is the check (see CMakeLists.txt); running it shows the core's
// static initialisation needs no layer above it either.
int main() { return 0; }
