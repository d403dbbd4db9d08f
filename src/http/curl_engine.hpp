// The engine under HttpClient: curl multi handles (engines), a set of them for each io_context,
// each driven through curl's socket and timer callbacks on its serial executor, a strand of the
// io_context or the io_context itself (no polling thread, no thread per request). Internal to the
// HTTP layer. Its parts: the reactor (curl_reactor.cpp); transfers and the steps callers await
// (curl_transfer.cpp); the wait of a burst of calls for its host's first connection
// (curl_connection_wait.cpp); the easy-handle pool (curl_easy_pool.cpp); the engine set of each
// io_context (curl_engine_set.cpp); closing idle connections (curl_idle_connections.cpp). What the
// parts share beyond this header is in curl_engine_parts.hpp.
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/defer.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

#include "core/result.hpp"
#include "http/http_client.hpp"
#include "http/receive_room.hpp"
#include "runtime/task.hpp"

namespace vantor::http::detail {

class EngineCore;

// For many readers at once that may each fall behind (a multi-threaded runtime): little each, and
// little work at once for the decoder behind each piece. The receive buffer sets how much one
// read takes, a piece holds one read, and each stream's decoded items keep room for what one
// piece decodes into. Any read that must wait unread pauses receiving (a body's first read, which
// the head shares, among them): one piece is all a stream keeps beside its decoded items. With
// 1,000 streams, 4 KB reads were as fast as 5 KB ones and took 8 MB less; 2 KB reads saved no
// memory at 10,000 streams.
inline constexpr StreamRoom kStreamRoomOfManyReaders{.high_water = 1, .piece_bytes = 4 * 1024, .receive_buffer = 4 * 1024};
// For a runtime run by the thread that waits on it: its few readers cannot take a piece until the
// engine's work is done, so a small limit would pause the stream at every piece, and every piece
// is one more trip of the reader through the runtime: a waiting reader takes all that has come in
// one piece. curl's default receive buffer.
inline constexpr StreamRoom kStreamRoomOfBlockingReaders{
    .high_water = 64 * 1024, .piece_bytes = 64 * 1024, .receive_buffer = CURL_MAX_WRITE_SIZE};
// A streamed reply comes over HTTP/1.1, over TLS too, on a connection no other transfer shares
// while it lasts: pausing it holds back its own sender alone. libcurl 7.88 cannot pause one HTTP/2
// stream: while a paused stream's data waits, no stream of its connection is read, and never
// pausing would take in all that the sender sends while the reader does not read. Other requests
// keep HTTP/2 where the server offers it: they never pause.
inline constexpr long kStreamedHttpVersion = CURL_HTTP_VERSION_1_1;
inline constexpr long kHttpVersion = CURL_HTTP_VERSION_2TLS;
// Once its host has an HTTP/2 connection, libcurl 7.88 hands a transfer that may multiplex the
// first connection to the host it finds in use, an HTTP/1.1 stream's too: the request goes down
// the stream's connection and the stream's bytes are read as its reply. curl gives a TLS
// connection only to transfers with the same TLS settings, so a stream names the TLS versions
// every other transfer takes by default (the library's minimum up to TLS 1.3, the newest there
// is) in words of its own: no call is given a stream's connection, nor a stream a call's.
inline constexpr long kTlsVersions = CURL_SSLVERSION_DEFAULT;
inline constexpr long kStreamedTlsVersions = kTlsVersions | static_cast<long>(CURL_SSLVERSION_MAX_TLSv1_3);
// curl's receive buffer for any other reply: its default.
inline constexpr long kReceiveBuffer = CURL_MAX_WRITE_SIZE;
// The connection cache: at most this many connections are kept (idle ones beyond it close as
// transfers end), and an idle one older than kIdleConnectionSeconds is closed instead of reused.
// An engine left without transfers for that long closes all it keeps (curl itself looks at their
// age only when a new transfer starts).
inline constexpr long kMaxCachedConnections = 100;
inline constexpr long kMaxCachedConnectionsOfBurstEngine = 8;
inline constexpr long kIdleConnectionSeconds = 55;
// Transfers an engine (one curl multi handle) takes before the next engine of its io_context is
// used, and how many engines an io_context may have.
inline constexpr std::size_t kTransfersPerEngine = 256;
inline constexpr std::size_t kMaxEngines = 64;
// Easy handles kept for reuse once their transfer is over (not freed). Only the first
// engine keeps any: a burst engine's handles would be kept from each burst's last transfers,
// small long-lived blocks scattered through the memory the burst used, which the allocator then
// cannot give back; each burst they land elsewhere and the process grows burst after burst.
inline constexpr std::size_t kPooledEasyHandles = 32;
inline constexpr std::size_t kPooledEasyHandlesOfBurstEngine = 0;

// What a refused libcurl option means for the request: Error::Network when libcurl ran out of
// memory, Error::Configuration when this libcurl does not take the option or its value (no retry
// mends that).
Error refused_option(std::string_view option, CURLcode code);

// Sets options on an easy handle and keeps the first refusal, so a request is never sent with an
// option silently left at its default.
class EasyOptions {
 public:
  explicit EasyOptions(CURL* easy) noexcept : easy_(easy) {}

  template <class Value>
  EasyOptions& set(CURLoption option, Value value) {
    if (refused_ == CURLE_OK) {
      const CURLcode code = curl_easy_setopt(easy_, option, value);
      if (code != CURLE_OK) {
        refused_ = code;
        option_ = option;
      }
    }
    return *this;
  }
  std::optional<Error> error() const;

 private:
  CURL* easy_;
  CURLcode refused_ = CURLE_OK;
  CURLoption option_{};
};

// A completion handler parked until the engine can answer, with work kept on its executor so a
// current-thread runtime does not run dry while it waits. Every step is awaited as a coroutine
// (use_awaitable), so the handler is of the one type asio makes for that, held as it is: a
// type-erased handler would allocate itself, and its own cancellation state, at every step.
template <class Value>
class Waiter {
 public:
  using Handler = typename boost::asio::async_result<boost::asio::use_awaitable_t<>,
                                                     void(boost::system::error_code, Value)>::handler_type;

  Waiter() = default;
  Waiter(const Waiter&) = delete;
  Waiter& operator=(const Waiter&) = delete;

  bool armed() const noexcept { return handler_.has_value(); }
  void arm(Handler handler, boost::asio::any_io_executor work) {
    handler_.emplace(std::move(handler));
    work_ = std::move(work);
  }
  // Destroys a parked handler without calling it.
  void reset() noexcept {
    handler_.reset();
    work_ = boost::asio::any_io_executor();
  }
  // Delivers on the handler's own executor, never inline on the engine's executor.
  void complete(boost::system::error_code ec, Value value);

 private:
  std::optional<Handler> handler_;
  boost::asio::any_io_executor work_;
};

// An easy handle between transfers, with what its last transfer left on it, so that the next one
// of the same kind sets only what differs (curl copies every string option it is given, and a
// reset frees them all).
struct PooledEasy {
  // The options a plain POST sets the same way for every request, for these trust roots.
  struct Settings {
    std::optional<std::string> ca_file;
    std::optional<std::string> ca_dir;
    friend bool operator==(const Settings&, const Settings&) = default;
  };

  CURL* easy = nullptr;
  // Set: a plain POST left it and only such a request's options are set on it. Otherwise it is
  // fresh or reset, at curl's defaults.
  std::optional<Settings> settings;
  // The URL set on it (only tracked while `settings` is set).
  std::shared_ptr<const HttpClient::CheckedUrl> url;
  // It served a transfer before. A reset does not undo all a transfer leaves (libcurl 7.88
  // refuses CURLOPT_BUFFERSIZE on a handle that still holds its receive buffer), so an option
  // such a handle refuses is tried again on a fresh one.
  bool used = false;
  curl_slist* header_list = nullptr;  // the last transfer's header lines; curl only points at them
  std::string header_lines;           // those lines, each ended by a NUL, to tell the next ones' match
  std::string next_header_lines;      // where the next request's lines are written before that test
};

// One request: its easy handle, what it sends, and what has come back so far.
// Touched only on the engine's executor once started.
class Transfer : public std::enable_shared_from_this<Transfer> {
 public:
  // Where its easy handle comes from: the engine's pool when it has one, or a fresh handle.
  enum class Handle : std::uint8_t { Pooled, Fresh };
  Transfer(std::shared_ptr<EngineCore> engine, bool streamed, Handle source = Handle::Pooled);
  ~Transfer();
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  const std::shared_ptr<EngineCore> engine;
  PooledEasy handle;  // its header list lives as long as the handle, for the next that sends the same
  CURL* const easy;
  const bool streamed;
  // Its options may stay set for the next plain POST on this handle (no reset when given back).
  bool keeps_settings = false;
  // Set when the transfer failed or an option was refused: whatever curl left on the handle then
  // (a half-made connection, a resolver's state, a buffer a reset keeps) is not to be trusted by
  // the next request, so the handle is freed instead of going back to the pool.
  bool handle_spent = false;

  // What is sent; curl keeps pointers into these.
  std::string body;
  curl_mime* mime = nullptr;
  char error_buffer[CURL_ERROR_SIZE] = {};

  // Settings the engine applies itself.
  // The URL; how error texts show it and the parts they never show.
  std::shared_ptr<const HttpClient::CheckedUrl> target;
  std::chrono::nanoseconds timeout{};
  std::size_t max_body_bytes = 0;

  // The response as it arrives.
  std::uint16_t status = 0;
  std::string reason;
  ReceivedHeaders header_lines;
  bool head_done = false;
  std::size_t head_bytes = 0;
  std::string whole_body;            // a non-streamed reply
  std::size_t body_bytes = 0;        // of the reply's body, streamed or not
  ReceiveRoom received;  // a streamed reply's bytes held for its reader; its sizes set with its options

  bool active = false;   // inside the multi handle
  // Where it stands in the wait for its origin's connection (see EngineCore::start): Connecting
  // while it is inside the multi handle and its connection is not made yet, Sending while its
  // small body is still going out on the new connection, Parked while it waits outside for
  // another's.
  enum class ConnectionWait : std::uint8_t { None, Connecting, Sending, Parked };
  ConnectionWait connection_wait = ConnectionWait::None;
  std::chrono::steady_clock::time_point deadline;      // while parked: when its timeout runs out
  std::chrono::steady_clock::time_point parked_until;  // while parked: when it stops waiting for another's connection
  // The times libcurl was about to send the request; a second is one libcurl would make beneath
  // the client's retry policy, and is refused.
  int sends = 0;
  static constexpr std::size_t kNoSlot = static_cast<std::size_t>(-1);
  std::size_t active_slot = kNoSlot;  // its place among the engine's active transfers
  bool finished = false;
  std::optional<Error> failure;      // why it finished badly
  std::optional<Error> write_failure;  // set by a callback that refused data

  Waiter<Result<HttpResponse>> on_done;        // non-streamed
  Waiter<Result<HttpStream>> on_head;          // streamed: the head, as the stream of this transfer
  Waiter<Result<std::optional<std::string>>> on_piece;  // streamed: the next piece
  std::optional<boost::asio::steady_timer> idle_timer;   // streamed: head wait and idle gaps
  bool idle_timer_armed = false;
  std::chrono::steady_clock::time_point last_activity;

  // Moves the head out: it is handed over once, and trailers never join it.
  ResponseHead take_head() { return ResponseHead::received(status, std::move(reason), std::move(header_lines)); }
  // "request to <url> failed: <detail>", without the URL's secret parts.
  std::string failure_text(std::string detail) const;
  Error network_error(std::string detail) const { return Error::network(failure_text(std::move(detail))); }
  // A head or body larger than the client takes: the server's answer, which no retry makes smaller.
  Error reply_too_large(std::string detail) const { return Error::other(failure_text(std::move(detail))); }
};

// Where the engine's work runs, one piece at a time: a strand of the io_context, or the io_context
// itself when its runtime runs one handler at a time anyway (RuntimeTraits), so that the engine's
// steps and socket readiness reach it without a strand's queue and lock in between.
class SerialExecutor {
 public:
  explicit SerialExecutor(boost::asio::io_context& io);

  boost::asio::io_context::executor_type io() const noexcept { return io_; }
  // For the I/O objects whose completions run on it.
  boost::asio::any_io_executor any() const;

  template <class F>
  void post(F&& f) const {
    if (strand_) boost::asio::post(*strand_, std::forward<F>(f));
    else boost::asio::post(io_, std::forward<F>(f));
  }
  template <class F>
  void defer(F&& f) const {
    if (strand_) boost::asio::defer(*strand_, std::forward<F>(f));
    else boost::asio::defer(io_, std::forward<F>(f));
  }
  template <class F>
  void dispatch(F&& f) const {
    if (strand_) boost::asio::dispatch(*strand_, std::forward<F>(f));
    else boost::asio::dispatch(io_, std::forward<F>(f));
  }
  // Starts `object.async_wait(handler)` with the handler run on this executor.
  template <class IoObject, class Handler>
  void async_wait(IoObject& object, Handler&& handler) const {
    if (strand_) object.async_wait(boost::asio::bind_executor(*strand_, std::forward<Handler>(handler)));
    else object.async_wait(std::forward<Handler>(handler));
  }

 private:
  boost::asio::io_context::executor_type io_;
  std::optional<boost::asio::strand<boost::asio::io_context::executor_type>> strand_;
};

// Owns the multi handle. Shared by the asio service and every transfer; the asio objects inside
// die at service shutdown (the io_context's end), the multi handle with the last transfer.
class EngineCore : public std::enable_shared_from_this<EngineCore> {
 public:
  EngineCore(boost::asio::io_context& io, long max_cached_connections, std::size_t pooled_easy_handles);
  ~EngineCore();

  // An engine serving the io_context behind `executor` (the first with room, see
  // CurlEngineService); Error::Network when the executor is not backed by an io_context.
  static Result<std::shared_ptr<EngineCore>> of(const boost::asio::any_io_executor& executor);

  // Easy handles: a pooled one, with what its last transfer left set, or a new one (easy is
  // nullptr when curl cannot make one); given back once its transfer is over, reset unless
  // `keep_settings`. Thread-safe.
  PooledEasy take_easy(Transfer::Handle source = Transfer::Handle::Pooled);
  void give_back_easy(PooledEasy handle, bool keep_settings) noexcept;
  static void discard(PooledEasy& handle) noexcept;

  // The options every transfer of this engine sets on its handle: socket, header and body
  // callbacks, receive buffer, connection age; on a handle that `kept` them from an earlier
  // transfer of this engine, only those pointing at the transfer itself. The first refusal, if any.
  std::optional<Error> set_transfer_options(Transfer& transfer, bool kept);

  // The asynchronous steps of a transfer. The Task completes on the caller's executor;
  // cancelling the caller aborts the transfer (operation_aborted is thrown).
  Task<Result<HttpResponse>> perform(std::shared_ptr<Transfer> transfer);
  Task<Result<HttpStream>> open_stream(std::shared_ptr<Transfer> transfer);
  Task<Result<std::optional<std::string>>> next_piece(std::shared_ptr<Transfer> transfer);
  // Stops a transfer from any thread; nothing is reported to anyone.
  void abandon(std::shared_ptr<Transfer> transfer);

  void shutdown();

  // How long the engine may sit without transfers before it closes its kept connections.
  void set_idle_connection_time(std::chrono::milliseconds idle) noexcept { idle_connection_ms_.store(idle.count()); }

  // Transfers made for this engine and not yet destroyed.
  std::size_t load() const noexcept { return load_.load(std::memory_order_relaxed); }

 private:
  friend class Transfer;
  struct SocketWatch;
  class SerialWork;

  template <class F>
  void run_on_executor(F&& f);
  template <class F>
  void enter_executor(F&& f);
  template <class Value, class Step>
  Task<Value> on_executor(std::shared_ptr<Transfer> transfer, Step step);
  void start(const std::shared_ptr<Transfer>& transfer);
  void add_to_multi(const std::shared_ptr<Transfer>& transfer);
  bool park_behind_connecting(const std::shared_ptr<Transfer>& transfer);
  void note_connecting(Transfer& transfer);
  void leave_connection_wait(Transfer& transfer);
  void release_parked(const Transfer& connecting);
  void start_released();
  void watch_parked_deadlines();
  void expire_parked();
  static int on_prereq(void* transfer, char* remote_ip, char* local_ip, int remote_port, int local_port);
  static int on_progress(void* transfer, curl_off_t download_total, curl_off_t downloaded, curl_off_t upload_total,
                         curl_off_t uploaded);
  void finish(std::shared_ptr<Transfer> transfer, std::optional<Error> failure);
  void abort(const std::shared_ptr<Transfer>& transfer, Error why, bool cancelled);
  void detach(Transfer& transfer);
  void resume_if_drained(Transfer& transfer);
  static void pause_receiving(Transfer& transfer);
  void hand_over(Transfer& transfer);
  void deliver_handovers();
  void read_while_ready(SocketWatch& socket);
  void note_activity(Transfer& transfer);
  void arm_idle_timer(Transfer& transfer, std::chrono::steady_clock::time_point deadline);
  void on_head_complete(Transfer& transfer);
  void settle();
  void post_run_now();
  CURLM* open_multi(std::optional<Error>& refused);
  void note_idle();
  void arm_idle_close(std::chrono::steady_clock::time_point when);
  void close_idle_connections();

  void socket_action(curl_socket_t fd, int events);
  void drain_messages();
  void watch(const std::shared_ptr<SocketWatch>& socket);
  void wait_for(const std::shared_ptr<SocketWatch>& socket, int direction);

  static int on_socket(CURL* easy, curl_socket_t fd, int what, void* engine, void* socket);
  static int on_timer(CURLM* multi, long timeout_ms, void* engine);
  static curl_socket_t on_open_socket(void* engine, curlsocktype purpose, curl_sockaddr* address);
  static int on_socket_created(void* engine, curl_socket_t fd, curlsocktype purpose);
  static int on_socket_close(void* engine, curl_socket_t fd);
  void arm_timer(std::chrono::steady_clock::time_point when);
  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* transfer);
  static std::size_t on_write(char* data, std::size_t size, std::size_t count, void* transfer);

  CURLM* multi_;
  std::optional<Error> setup_error_;  // a refused multi option
  const long max_cached_connections_;
  std::atomic<std::size_t> load_{0};
  const std::size_t pool_capacity_;
  const StreamRoom& stream_room_;  // what a streamed reply may hold, by the runtime running the engine
  std::mutex pool_mutex_;
  std::vector<PooledEasy> pooled_easies_;
  std::mutex lifecycle_mutex_;  // orders posts from other threads against shutdown
  std::atomic<bool> shut_down_{false};
  std::optional<SerialExecutor> executor_;  // where the engine runs its work, one piece at a time
  std::optional<boost::asio::steady_timer> timer_;
  std::optional<std::chrono::steady_clock::time_point> timer_due_;  // when curl wants its timeout call
  bool timer_armed_ = false;
  std::chrono::steady_clock::time_point timer_armed_for_;
  int serial_work_depth_ = 0;  // SerialWork nesting: curl's requests made meanwhile are answered at its end
  bool run_now_ = false;       // curl asked to be called again at once
  bool run_now_posted_ = false;
  std::unordered_map<curl_socket_t, std::shared_ptr<SocketWatch>> sockets_;
  std::unordered_set<curl_socket_t> connection_sockets_;  // made for connections: closed through on_socket_close
  // Why the last connection socket could not be made (0 once one is made): libcurl 8 keeps no
  // errno of it, and a descriptor it frees meanwhile would hide the shortage from a later look.
  int socket_open_error_ = 0;
  // The transfers inside the multi handle, each at its `active_slot` (curl's private pointer of
  // its handle leads to it): no allocation per transfer once the engine has held as many at once.
  std::vector<std::shared_ptr<Transfer>> active_;
  // Transfers with a handover to deliver at the end of the current stretch of engine work.
  std::vector<std::shared_ptr<Transfer>> handovers_;
  // The connection wait (curl_connection_wait.cpp): calls inside the multi handle whose connection
  // is not made yet or does not carry their whole request yet, the calls parked behind them, those
  // released and added once curl's current call has returned, and the timer of the parked calls'
  // deadlines.
  std::vector<Transfer*> connecting_;
  std::vector<std::shared_ptr<Transfer>> parked_;
  std::vector<std::shared_ptr<Transfer>> released_;
  std::optional<boost::asio::steady_timer> park_timer_;
  bool park_timer_armed_ = false;
  std::chrono::steady_clock::time_point park_timer_due_;
  // Closing kept connections once the engine has had no transfers for the idle time.
  std::atomic<std::chrono::milliseconds::rep> idle_connection_ms_{kIdleConnectionSeconds * 1000};
  std::optional<boost::asio::steady_timer> idle_close_timer_;
  bool idle_close_armed_ = false;
  std::chrono::steady_clock::time_point idle_since_;
};

// Shortens (for tests) or lengthens how long the engines of `io`, present and future, keep
// connections while they have no transfers.
void set_idle_connection_time(boost::asio::io_context& io, std::chrono::milliseconds idle);

// Process-wide libcurl set-up, done once and thread-safe; false when libcurl cannot start.
bool ensure_curl_initialised();

}  // namespace vantor::http::detail
