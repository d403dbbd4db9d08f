// What the parts of the engine (curl_reactor.cpp, curl_transfer.cpp, curl_easy_pool.cpp,
// curl_engine_set.cpp, curl_idle_connections.cpp) need of each other beyond curl_engine.hpp.
// Private to them.
#pragma once

#include <boost/asio/io_context.hpp>

#include "http/curl_engine.hpp"

namespace vantor::http::detail {

// One stretch of engine work on its serial executor. When curl asks from inside one of its calls
// to be called again at once (as for every new request), the call is made when the outermost
// stretch ends, after curl's own call has returned, rather than costing a trip through the
// io_context. Then the waiting readers get what the stretch brought them, each in one piece.
class EngineCore::SerialWork {
 public:
  explicit SerialWork(EngineCore& engine) : engine_(engine) { ++engine_.serial_work_depth_; }
  ~SerialWork() {
    if (engine_.serial_work_depth_ == 1) {
      engine_.settle();
      engine_.deliver_handovers();
    }
    --engine_.serial_work_depth_;
  }
  SerialWork(const SerialWork&) = delete;
  SerialWork& operator=(const SerialWork&) = delete;

 private:
  EngineCore& engine_;
};

// More transfers are open than one engine takes: once they have all ended, the memory they used
// is handed back (curl_transfer.cpp).
void note_burst() noexcept;

// The engine has closed its kept connections after an idle time; a burst engine leaves the
// engine set of `io` (curl_engine_set.cpp).
void retire_idle_engine(boost::asio::io_context& io, const EngineCore* engine);

}  // namespace vantor::http::detail
