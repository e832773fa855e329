// The program's entry: hands the raw arguments to start-up.
#include "lib/run.h"

int main(int argc, char** argv) { orvane::lib::run(argc, argv); }
