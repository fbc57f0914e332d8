#include "app/entry.h"

#include <cstdio>
#include <exception>
#include <iostream>
#include <optional>

#include "app/crash.h"
#include "app/env_check.h"
#include "app/facilities.h"
#include "app/interrupts.h"
#include "app/logging.h"
#include "app/paths.h"
#include "app/reset.h"
#include "app/settings.h"
#include "records/records.h"

namespace tp {
namespace {

void print_line(const std::string& text) {
    std::cout << text << '\n';
    std::cout.flush();
}

void warn_line(const std::string& text) {
    std::cerr << text << std::endl;
    logger().warn("{}", text);
}

// Before the hooks exist a failure is only shown on stderr, as the runtime would.
int fail_before_hooks(const std::exception_ptr& error) {
    std::cerr << describe_exception(error).report << std::endl;
    return 1;
}

}  // namespace

std::string folder_lines() {
    const Paths& p = paths();
    return "📁 Папка данных (API кэш): " + p.APP_DATA_DIR.string() + "\n" +
           "📁 Временная папка (все остальные файлы): " + p.TEMP_DATA_DIR.string() + "\n" +
           "📁 Файл матчей (кэш): " + p.MATCHES_FILE.string();
}

int run_entry(int argc, char** argv) { return run_entry(argc, argv, EntryHooks{}); }

int run_entry(int argc, char** argv, const EntryHooks& hooks) {
    try {
        init_paths();
    } catch (const PathsError& e) {
        std::cerr << e.what() << std::endl;
        return 1;
    } catch (...) {
        return fail_before_hooks(std::current_exception());
    }
    print_line(folder_lines());

    CliResult cli;
    std::optional<InterruptHandling> interrupts;
    try {
        setup_logging();
        // The records' rebuild reports through these; they belong in the program log.
        set_record_error_sink([](const std::string& line) { logger().error("{}", line); });
        set_record_warning_sink([](const std::string& line) { logger().warn("{}", line); });
        interrupts.emplace();
        probe_facilities();
        SETTINGS.replace(load_settings());
        for (const auto& step : hooks.init_steps) step();
        cli = parse_command_line(argc, argv, std::cout, std::cerr);
    } catch (...) {
        return fail_before_hooks(std::current_exception());
    }
    if (!cli.args) return cli.exit_code;
    const Args& args = *cli.args;

    if (args.log_level && !args.log_level->empty()) set_root_level_by_name(*args.log_level);
    // Named on stderr as well: a cron job's mail shows them, a log file is rarely read.
    for (const auto& line : environment_warnings()) warn_line(line);
    for (const auto& line : option_warnings(args)) warn_line(line);

    if (args.reset_data) {
        // No window start may take the slot while the files go.
        FileLock slot_lock(paths().SINGLE_INSTANCE_FILE);
        // Deleting a live copy's open database would silently lose its later writes.
        if (auto pid = other_live_instance_pid()) {
            std::cerr << "⚠️ Программа уже запущена (pid " << *pid
                      << "): закройте её перед очисткой данных" << std::endl;
            return 1;
        }
        print_line(reset_summary(reset_local_data()));
        return 0;
    }
    if (args.crash_report) {
        print_line(build_crash_report());
        return 0;
    }

    install_excepthook();
    if (!hooks.run) return 0;
    try {
        const int code = hooks.run(args);
        // An interrupted run has cancelled, saved what it had and released what it held.
        return interrupted() ? 1 : code;
    } catch (...) {
        if (interrupted()) return 1;
        record_process_crash(std::current_exception());
        return 1;
    }
}

}  // namespace tp
