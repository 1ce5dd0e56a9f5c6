// Sleeping until the queue may hold something new, or until asked to stop.
//
// The relay wakes on inotify events of the queue's folder (a file closed
// after writing, or moved in), so a send reaches the inboxes at once and an
// idle relay uses no CPU; a timeout covers what inotify misses (a folder
// replaced under the watch, or no inotify at all).
// SIGTERM and SIGINT are taken through a signalfd, so a stop request never
// interrupts a delivery half-way: it is seen between two entries. Once seen
// it stays seen, so that every wait after it, wherever it is, ends at once.
#pragma once

#include <signal.h>

#include <atomic>
#include <chrono>
#include <string>

#include "storage/OpenFile.h"

namespace forumwright {

// Blocks SIGTERM and SIGINT for the process, so that a stop request that
// comes before the QueueWatch exists waits for it instead of killing the
// relay before its stop line. Gives the set blocked.
sigset_t BlockStopSignals();

class QueueWatch {
  public:
    // Blocks SIGTERM and SIGINT for the process and watches `folder` for
    // files closed after writing or moved in. Works on without inotify if it
    // cannot be had, waking on the timeout alone.
    explicit QueueWatch(const std::string& folder);

    enum class Wake { Changed, Timeout, Stop };

    // Waits for a change in the folder, a stop request or the timeout, and
    // consumes the events that arrived meanwhile.
    Wake Wait(std::chrono::milliseconds timeout);

    // True once SIGTERM or SIGINT has arrived, and from then on; does not
    // wait. Safe from any thread.
    bool StopRequested();

  private:
    OpenFile signals_;
    OpenFile changes_;
    std::atomic<bool> stopped_ = false;
};

}  // namespace forumwright
