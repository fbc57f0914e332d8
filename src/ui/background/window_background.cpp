// The window's background-service start and its close sequence.

#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

#include "app/logging.h"
#include "app/threads.h"
#include "history/database_backup.h"
#include "history/prediction_store.h"
#include "services/match_cache.h"
#include "ui/background/background_area.h"
#include "ui/table/collection_view.h"
#include "ui/tabs/accuracy_tab.h"
#include "ui/table/table_fill.h"
#include "ui/window.h"

namespace tp {

BackgroundArea& ZaroduzodAro::_background() {
    if (!background) background = std::make_shared<BackgroundArea>(*this);
    return *background;
}

void ZaroduzodAro::_start_live_refresh() { _background().start_live_refresh(); }
void ZaroduzodAro::_start_notification_checker() { _background().start_notification_checker(); }
void ZaroduzodAro::_start_health_monitor() { _background().start_health_monitor(); }
void ZaroduzodAro::_refresh_health_indicators() { _background().refresh_health_indicators(); }
void ZaroduzodAro::_update_offline_banner() { _background().update_offline_banner(); }
void ZaroduzodAro::_refresh_live_matches() { _background().refresh_live_matches(); }
void ZaroduzodAro::_show_notification(const std::string& text) {
    _background().show_notification(text);
}

void ZaroduzodAro::_start_background_tasks() {
    if (_stop_event.is_set()) return;
    if (!headless) {
        _start_live_refresh();
        _start_notification_checker();
    }
    _start_health_monitor();
}

void ZaroduzodAro::_save_session_files() {
    // The database backup touches nothing else the close writes: it runs on a thread of its
    // own beside the cache and favourites saves, and is waited for before the window goes.
    const std::filesystem::path db = DB_PATH();
    BackupOutcome backup = BackupOutcome::Failed;
    std::string backup_error;
    const auto run_backup = [&] {
        try {
            backup = backup_database(db, {}, &backup_error);
        } catch (const std::exception& e) {
            backup = BackupOutcome::Failed;
            backup_error = e.what();
        }
    };
    std::jthread backup_thread;
    try {
        backup_thread = start_thread("kq9-db-backup", [&run_backup](std::stop_token) { run_backup(); });
    } catch (const std::system_error&) {
        // No thread to be had: the backup runs in its place after the other saves.
    }
    try {
        // The published list is immutable: this reference is the copy the save works on.
        const std::shared_ptr<const std::vector<MatchFull>> list = matches;
        if (list) _save_matches_to_cache(*list);
    } catch (const std::exception& e) {
        logger().error("Не удалось сохранить кэш матчей: {}", e.what());
    }
    try {
        _save_favorites();
    } catch (const std::exception& e) {
        logger().error("Не удалось сохранить избранное: {}", e.what());
    }
    if (backup_thread.joinable()) backup_thread.join();
    else run_backup();
    if (backup == BackupOutcome::Failed) logger().warn("Резервная копия БД не создана: {}", backup_error);
}

void ZaroduzodAro::_on_close() {
    using Clock = std::chrono::steady_clock;
    // Everything the close waits for shares one budget, so it ends within 5 s.
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(5);
    const auto ms_left = [&] {
        return static_cast<int>(std::max<long long>(
            0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count()));
    };
    _stop_event.set();
    live_refresh_running = false;
    notification_check_running = false;
    cancel_collection = true;
    if (background) background->stop();
    // A running collection is cancelled and waited for while every widget still exists;
    // after that nothing of it reaches the GUI queue, and its own cache save is done.
    if (collection_view) collection_view->close(ms_left());
    if (background) background->join_until(deadline);
    if (accuracy_tab) accuracy_tab->close();  // its figures would reach no window now
    for (tk::TimerId id : startup_jobs_) ip_.after_cancel(id);
    startup_jobs_.clear();
    if (table_fill) table_fill->cancel_all();
    for (std::optional<tk::TimerId>* job : {&_announce_job, &_ui_prefs_job}) {
        if (*job) ip_.after_cancel(**job);
        job->reset();
    }
    try {
        _write_ui_prefs();
    } catch (...) {
        // The settings file is replaced atomically: it keeps what it held.
    }
    _save_session_files();
    if (_queue_job) ip_.after_cancel(*_queue_job);
    _queue_job.reset();
    _cancel_pending_details();
    ip_.try_call({"destroy", "."});
}

}  // namespace tp
