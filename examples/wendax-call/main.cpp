// wendax-call [--types] OBJECT CALL...: the command-line automation client (see call_line.h).
#include <iostream>

#include "call_line.h"

int main(int argc, char **argv) { return wxcall::main_entry(argc, argv, std::cout, std::cerr); }
