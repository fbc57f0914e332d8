/*
 * Builds a command that repeats this process's own start, keeps it in one mutex-guarded slot, and
 * spawns it detached. restart_command makes the command, request_restart stores it,
 * take_restart_request empties the slot, and run_restart starts whatever command it is given.
 */
#include "ui/tabs/restart.h"

#include <mutex>
#include <unistd.h>

#include "app/logging.h"
#include "platform/spawn.h"

namespace tp {

namespace {
std::mutex g_restart_mu;
std::optional<RestartCommand> g_restart;
}  // namespace

std::optional<RestartCommand> restart_command(std::string* error) {
    RestartCommand cmd;
    cmd.program = platform::executable_path();
    std::vector<std::string> own = platform::own_command_line();
    if (cmd.program.empty() || ::access(cmd.program.c_str(), X_OK) != 0) {
        if (error) *error = "исполняемый файл программы не найден";
        return std::nullopt;
    }
    std::error_code ec;
    // When the own command line comes back empty, argv[0] falls back to the executable path, so
    // argv always has at least one element.
    std::string first = own.empty() ? cmd.program.string() : own.front();
    std::filesystem::path abs = std::filesystem::absolute(first, ec);
    cmd.argv.push_back(ec ? first : abs.string());
    if (own.size() > 1) cmd.argv.insert(cmd.argv.end(), own.begin() + 1, own.end());
    return cmd;
}

void request_restart(RestartCommand command) {
    std::lock_guard lock(g_restart_mu);
    g_restart = std::move(command);
}

std::optional<RestartCommand> take_restart_request() {
    std::lock_guard lock(g_restart_mu);
    std::optional<RestartCommand> out = std::move(g_restart);
    // Moving out of an optional leaves it engaged, so without this reset a second take would
    // return a hollowed-out command instead of nothing.
    g_restart.reset();
    return out;
}

bool run_restart(const RestartCommand& command) {
    std::string error;
    long pid = platform::spawn_detached(command.program, command.argv, &error);
    if (pid < 0) {
        logger().error("Не удалось перезапустить: {}", error);
        return false;
    }
    logger().info("Перезапуск: новый процесс {}", pid);
    return true;
}

}  // namespace tp
