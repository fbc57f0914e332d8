#include "app/entry.h"

#include <atomic>
#include <cstdio>
#include <exception>
#include <iostream>
#include <optional>
#include <sstream>

#include "app/crash.h"
#include "app/env_check.h"
#include "app/facilities.h"
#include "app/init_steps.h"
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

// The steps of the run in progress while they may still be running beside it.
std::atomic<InitSteps*> g_running_steps{nullptr};

// Only a window start overlaps its steps: every other run reads or deletes what they open.
bool steps_beside_run(const EntryHooks& hooks, const CliResult& cli) {
    return hooks.run && hooks.init_beside_window && cli.args && !cli.args->headless && !cli.args->reset_data &&
           !cli.args->crash_report;
}

}  // namespace

void await_init_steps() {
    if (InitSteps* steps = g_running_steps.load()) steps->wait();
}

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
    InitSteps steps(hooks.init_steps);
    try {
        setup_logging();
        // The records' rebuild reports through these; they belong in the program log.
        set_record_error_sink([](const std::string& line) { logger().error("{}", line); });
        set_record_warning_sink([](const std::string& line) { logger().warn("{}", line); });
        interrupts.emplace();
        probe_facilities();
        SETTINGS.replace(load_settings());
        // The command line is read first, its output held back, so that the mode is known
        // before the steps start; what it prints still comes after them, as it did.
        std::ostringstream cli_out, cli_err;
        cli = parse_command_line(argc, argv, cli_out, cli_err);
        if (steps_beside_run(hooks, cli)) steps.start();
        else steps.run_here();
        std::cout << cli_out.str() << std::flush;
        std::cerr << cli_err.str() << std::flush;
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
    // A failed step ends the start as it would have before the run: on stderr, exit code 1,
    // no crash entry; also when the run ended before it waited for the steps.
    struct Running {
        explicit Running(InitSteps& s) { g_running_steps = &s; }
        ~Running() { g_running_steps = nullptr; }
    } running(steps);
    try {
        const int code = hooks.run(args);
        steps.wait();
        // An interrupted run has cancelled, saved what it had and released what it held.
        return interrupted() ? 1 : code;
    } catch (const InitStepFailed& failed) {
        return fail_before_hooks(failed.error());
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        try {
            steps.wait();
        } catch (const InitStepFailed& failed) {
            return fail_before_hooks(failed.error());
        }
        if (interrupted()) return 1;
        record_process_crash(error);
        return 1;
    }
}

}  // namespace tp
