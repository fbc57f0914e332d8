/*
 * Takes one collection from start to process exit code without a window. It polls the run until it
 * finishes, times out or is interrupted, filters the matches by probability and passes a copy to
 * the export function on a separate thread. A timeout or unstored predictions do not stop the
 * export: the reason waits in failure and turns the final code into 1. An interruption, an empty
 * match list or a failed export returns 1 at once.
 */
#include "services/headless.h"

#include <algorithm>
#include <chrono>
#include <ostream>
#include <future>
#include <thread>

#include <fmt/format.h>

#include "app/interrupts.h"
#include "app/logging.h"
#include "app/secrets.h"
#include "app/threads.h"
#include "records/json.h"

namespace tp {

// The first argument, the notice kind, is not logged, so an error notice also appears at info
// level.
void LoggingCollectionSink::on_notice(const std::string&, const std::string& title,
                                      const std::string& message) {
    logger().info("[{}] {}", title, message);
}

void LoggingCollectionSink::on_total(int total) { logger().info("Матчей в списке: {}", total); }


// The floor is inclusive: with min_prob 60, a match at 60 stays and one at 59.9 goes. Zero or less
// skips the comparison altogether, so even a match with a negative probability is kept.
MatchList headless_export_set(const MatchList& matches, double min_prob) {
    if (min_prob <= 0) return matches;
    MatchList out;
    for (const auto& m : matches)
        if (m.prob_tb15 >= min_prob) out.push_back(m);
    return out;
}

namespace {

// A null stream means no output is wanted. std::endl flushes, so the line is out even if the
// process ends abruptly afterwards.
void say(std::ostream* stream, const std::string& line) {
    if (stream) *stream << line << std::endl;
}

}  // namespace

int run_headless(const HeadlessOptions& o, CollectionServices services,
                 const ExportFunction& export_fn) {
    logger().info("Headless режим, дата: {}, мин.вероятность: {}", o.date_text,
                  repr_double(o.min_prob));
    // The model loader and the collection log from their own threads meanwhile.
    ProblemWatch problems;
    // Prints the reason and yields 1, so that a caller can write return fail(...) and never report
    // a failure without its exit code.
    auto fail = [&](const std::string& reason) {
        say(o.err, "tablora_predictor: ошибка: " + reason);
        return 1;
    };

    CollectionRun run(std::move(services), std::make_shared<LoggingCollectionSink>());
    run.start(o.date);
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(o.collection_timeout_ms);
    bool finished = false;
    bool cancelled = false;
    // The wait comes before the clock test, so a run that finishes during the last poll counts as
    // finished even if the deadline has just passed. The steady clock keeps the limit unaffected
    // by changes to the system time.
    while (!(finished = run.wait_for(o.poll_ms)) && std::chrono::steady_clock::now() < deadline) {
        // Ctrl+C or SIGTERM: cancel like the window's cancel button; the run saves what it
        // has finished and ends soon after.
        if (interrupted() && !cancelled) {
            // Cancel is sent once. The loop then keeps polling, which gives the run time to save,
            // still within the same deadline.
            run.cancel();
            cancelled = true;
        }
    }
    if (interrupted()) {
        logger().info("Headless сбор прерван сигналом");
        return fail("прервано сигналом; собранное сохранено, экспорт не выполнен");
    }
    std::string failure;
    if (!finished) {
        // Export what there is, but an unattended caller must learn that the day is incomplete.
        logger().error("Сбор не завершился за {} с; экспорт неполного списка",
                       o.collection_timeout_ms / 1000);
        failure = fmt::format("сбор не завершился за {} с; экспортирован неполный список",
                              o.collection_timeout_ms / 1000);
    }

    // Predictions that did not reach the history make the run a failure for cron, even when
    // the export below is written.
    const int unstored = finished ? run.unstored_predictions() : 0;
    // After a timeout the count stays 0, so the reason reported is the timeout.
    if (unstored > 0 && failure.empty())
        failure = unstored_predictions_text(unstored);
    auto matches = run.matches();
    if (matches->empty()) {
        logger().info("Нет данных для экспорта.");
        const std::string why = problems.problem();
        // This reason replaces an earlier one in failure, since there is nothing to export; the
        // first problem text available explains why the list is empty.
        return fail("нет данных для экспорта" + (why.empty() ? std::string(": список матчей пуст")
                                                             : ": " + why));
    }
    MatchList data = headless_export_set(*matches, o.min_prob);
    if (data.empty()) {
        logger().info("Нет матчей, удовлетворяющих min_prob.");
        say(o.out, "Нет матчей, удовлетворяющих min_prob.");
        return failure.empty() ? 0 : fail(failure);
    }

    // The writer runs on its own thread so that a stuck export cannot hold the process forever.
    auto done = std::make_shared<std::promise<std::pair<bool, std::string>>>();
    auto result = done->get_future();
    // The thread gets its own copies of the function, path and matches, and shares ownership of
    // the promise. It may outlive this call after a timeout, so capturing a local by reference
    // would leave it dangling.
    auto writer = start_thread("export", [done, export_fn, path = o.output, data](std::stop_token) {
        std::string err;
        bool ok = false;
        try {
            ok = export_fn(path, data, &err);
        } catch (const std::exception& e) {
            // Turning the exception into text lets the promise be set below, so the waiting side
            // gets the reason at once instead of running into the timeout.
            err = e.what();
        }
        done->set_value({ok, err});
    });
    if (result.wait_for(std::chrono::milliseconds(o.export_timeout_ms)) != std::future_status::ready) {
        logger().error("Headless экспорт не завершился за {} с: {}", o.export_timeout_ms / 1000,
                       o.output.string());
        // Detaching lets this function return while the export is still stuck; a join here would
        // wait for as long as the writer does.
        writer.detach();
        return fail(fmt::format("экспорт не завершился за {} с: {}", o.export_timeout_ms / 1000,
                                o.output.string()));
    }
    auto [ok, err] = result.get();
    if (!ok) {
        logger().error("Headless экспорт не удался: {}: {}", o.output.string(), err);
        return fail("экспорт не удался: " + o.output.string() + ": " + err);
    }
    logger().info("Headless экспорт завершён: {} матчей.", data.size());
    say(o.out, fmt::format("Headless экспорт завершён: {} матчей → {}", data.size(), o.output.string()));
    // A written file still gives 1 when the collection was incomplete or predictions were not
    // stored.
    return failure.empty() ? 0 : fail(failure);
}

}  // namespace tp
