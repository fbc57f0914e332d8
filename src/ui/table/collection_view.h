#pragma once
// The window side of a collection run: starting and cancelling it, the progress bar and
// status line with the remaining time, the placeholder rows and the end of the run. The run
// itself (services/collection_run.h) knows nothing of Tk; its reports reach the Tk thread
// only as items of the window's GUI queue.

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

#include "services/collection_run.h"

namespace tp {

class ZaroduzodAro;

class CollectionView {
public:
    CollectionView(ZaroduzodAro& window, CollectionServices services);
    ~CollectionView();
    CollectionView(const CollectionView&) = delete;
    CollectionView& operator=(const CollectionView&) = delete;

    /// The refresh button: starts a run for the window's selected day, or tells the user that
    /// one is going on.
    void start_collection();
    /// The cancel button: the run stops before its next match, stage and pool task, keeps
    /// what it finished and ends as usual.
    void cancel_collecting();

    void _update_progress(int current, int total);
    void _show_skeleton(std::size_t rows = 12);
    void _hide_skeleton();
    void _finish_collection();

    /// The close step: cancels a run and waits for it at most `ms` milliseconds; from then
    /// on nothing of the run reaches the GUI queue. True when no run is left going.
    bool close(int ms = 5000);
    bool closed() const;

    CollectionRun& run() { return *run_; }

private:
    struct Channel;
    class Sink;

    ZaroduzodAro& w_;
    std::shared_ptr<Channel> channel_;
    std::unique_ptr<CollectionRun> run_;
    std::string skeleton_tree_;  // the table the placeholder rows are in
};

}  // namespace tp
