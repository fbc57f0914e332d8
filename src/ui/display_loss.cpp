#include "ui/display_loss.h"

#include <atomic>
#include <cstdlib>
#include <exception>

#include <X11/Xlib.h>

#include "app/logging.h"

namespace tp {

namespace {

std::function<void()> g_save;
std::atomic<bool> g_saving{false};
XIOErrorHandler g_previous = nullptr;

extern "C" int on_display_lost(Display*) {
    if (!g_saving.exchange(true)) {
        logger().error("Соединение с X-сервером потеряно: сохраняем данные сеанса и выходим");
        try {
            if (g_save) g_save();
        } catch (const std::exception& e) {
            logger().error("Не удалось сохранить данные сеанса: {}", e.what());
        } catch (...) {
        }
        logger().flush();
    }
    // Xlib ends the process once this returns; without its exit() the other threads and
    // static objects cannot get in the way.
    std::_Exit(1);
}

}  // namespace

DisplayLossHandler::DisplayLossHandler(std::function<void()> save) {
    g_save = std::move(save);
    g_previous = XSetIOErrorHandler(on_display_lost);
}

DisplayLossHandler::~DisplayLossHandler() {
    XSetIOErrorHandler(g_previous);
    g_save = nullptr;
}

}  // namespace tp
