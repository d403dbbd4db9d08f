// Boost.Asio (its TLS layer included) is compiled once, here, instead of in every file that includes it.
//
// All of it but one function, defined below in place of Asio's own: where a thread keeps the memory
// Asio recycles (coroutine frames, handlers, the room of cancellation handlers). Asio keeps it in
// the state of the innermost io_context run on the thread, which every poll() and run_one() makes
// anew and frees on return, and keeps none outside a run. A blocking call drives its runtime
// through several runs, and makes its first frames on the calling thread before any, so nothing was
// recycled from one call to the next. Here each thread has one cache for its whole life, in and
// outside of runs. Asio's memory is the only thing that goes by this function; the runs' own state
// (their queues, their pending exceptions) is still theirs.
#define BOOST_ASIO_DETAIL_IMPL_THREAD_CONTEXT_IPP  // leaves out Asio's definition (thread_context.ipp)
#include <boost/asio/impl/src.hpp>
#include <boost/asio/ssl/impl/src.hpp>

namespace {

using boost::asio::detail::thread_info_base;

// The thread's cache once made, and whether it is gone: what the thread frees after that, while it
// exits, goes straight back to the heap. Constant-initialised and trivially destructible, so
// reaching it is one thread-local lookup and it stays readable to the thread's very end.
struct ThreadCacheSlot {
  thread_info_base* cache = nullptr;
  bool gone = false;
};
thread_local ThreadCacheSlot tls_slot;

// Frees what the cache keeps when the thread exits.
struct ThreadCache {
  thread_info_base memory;
  ThreadCache() noexcept { tls_slot.cache = &memory; }
  ~ThreadCache() {
    tls_slot.cache = nullptr;
    tls_slot.gone = true;
  }
};

[[gnu::noinline]] thread_info_base* make_thread_cache() {
  if (tls_slot.gone) return nullptr;
  thread_local ThreadCache cache;
  return &cache.memory;
}

}  // namespace

namespace boost::asio::detail {

thread_info_base* thread_context::top_of_thread_call_stack() {
  if (thread_info_base* cache = tls_slot.cache) return cache;
  return make_thread_cache();
}

}  // namespace boost::asio::detail
