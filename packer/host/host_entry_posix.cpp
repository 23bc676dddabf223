// The entry of a packer program on POSIX hosts: the arguments are bytes,
// taken as UTF-8.
#include "packer/host/host_console.h"

int main(int argc, char **argv) { return run_host_program(argc, argv); }
