#pragma once
// Work spread over the processors: forEachIndex runs one call per index on a few threads, each
// thread taking the next index when it has finished one, so that uneven pieces still keep every
// processor busy.
#include <cstddef>
#include <functional>

namespace zozuv {

// How many threads forEachIndex uses for n pieces: the processors this process may run on
// (at most 16), never more than n, at least 1.
std::size_t workerCount(std::size_t n);

// Calls work(index, worker) once for every index in [0, n), on workerCount(n) threads, the
// calling one included (worker 0); `worker` (below workerCount(n)) lets each thread keep scratch
// space of its own. Returns when every call has returned. When a thread cannot be started, the
// threads already running do its share. An exception thrown by a call is thrown again here once
// all threads have ended (the remaining indexes are then left out).
void forEachIndex(std::size_t n, const std::function<void(std::size_t index, std::size_t worker)>& work);

}  // namespace zozuv
