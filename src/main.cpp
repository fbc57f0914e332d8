#include <iostream>

#include "app/cli.h"

int main(int argc, char** argv) {
    const tp::CliResult cli = tp::parse_command_line(argc, argv, std::cout, std::cerr);
    if (!cli.args) return cli.exit_code;
    return 0;
}
