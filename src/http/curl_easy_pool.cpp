// The easy-handle pool of an engine: handles kept between transfers with what their last
// transfer set, so that the next one sets only what differs; and how a refused option is told.
#include <mutex>
#include <string>
#include <utility>

#include "http/curl_engine.hpp"

namespace vantor::http::detail {

Error refused_option(std::string_view option, CURLcode code) {
  std::string text = "libcurl refused the option " + std::string(option) + ": " + curl_easy_strerror(code);
  return code == CURLE_OUT_OF_MEMORY ? Error::network(std::move(text)) : Error::configuration(std::move(text));
}

std::optional<Error> EasyOptions::error() const {
  if (refused_ == CURLE_OK) return std::nullopt;
  const curl_easyoption* known = curl_easy_option_by_id(option_);
  return refused_option(known != nullptr ? "CURLOPT_" + std::string(known->name) : "#" + std::to_string(option_), refused_);
}

void EngineCore::discard(PooledEasy& handle) noexcept {
  curl_easy_cleanup(handle.easy);  // first: it points at the header list
  curl_slist_free_all(handle.header_list);
  handle = {};
}

PooledEasy EngineCore::take_easy(Transfer::Handle source) {
  if (source == Transfer::Handle::Pooled) {
    std::lock_guard lock(pool_mutex_);
    if (!pooled_easies_.empty()) {
      PooledEasy handle = std::move(pooled_easies_.back());
      pooled_easies_.pop_back();
      return handle;
    }
  }
  PooledEasy handle;
  handle.easy = curl_easy_init();
  return handle;
}

void EngineCore::give_back_easy(PooledEasy handle, bool keep_settings) noexcept {
  if (handle.easy == nullptr || pool_capacity_ == 0) {
    discard(handle);
    return;
  }
  if (keep_settings) {
    // The transfer's own buffers go away with it: nothing may point at them meanwhile.
    curl_easy_setopt(handle.easy, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(handle.easy, CURLOPT_HEADERDATA, nullptr);
    curl_easy_setopt(handle.easy, CURLOPT_WRITEDATA, nullptr);
    curl_easy_setopt(handle.easy, CURLOPT_PREREQDATA, nullptr);
    curl_easy_setopt(handle.easy, CURLOPT_XFERINFODATA, nullptr);
    curl_easy_setopt(handle.easy, CURLOPT_NOPROGRESS, 1L);
    curl_easy_setopt(handle.easy, CURLOPT_POSTFIELDS, nullptr);
  } else {
    curl_easy_reset(handle.easy);
    handle.settings.reset();
    handle.url.reset();
  }
  handle.used = true;
  {
    std::lock_guard lock(pool_mutex_);
    if (pooled_easies_.size() < pool_capacity_) {
      pooled_easies_.push_back(std::move(handle));
      return;
    }
  }
  discard(handle);
}

}  // namespace vantor::http::detail
