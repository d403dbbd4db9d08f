#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "providers/realtime/command_queue.hpp"
#include "providers/realtime/openai_realtime.hpp"
#include "providers/realtime/realtime_wire.hpp"
#include "providers/realtime/websocket_proxy.hpp"
#include "runtime/runtime.hpp"

namespace {

using namespace vantor;
using namespace vantor::realtime;

constexpr std::string_view kDefaultSession =
    R"({"type":"session.update","session":{"type":"realtime","output_modalities":["audio"],"audio":{"input":)"
    R"({"format":{"type":"audio/pcm","rate":24000},"turn_detection":{"type":"server_vad","silence_duration_ms":500}},)"
    R"("output":{"format":{"type":"audio/pcm","rate":24000},"voice":"alloy"}},"max_output_tokens":4096}})";

TEST(RealtimeWire, EachCommandBecomesTheServiceClientEvents) {
  struct Case {
    RealtimeCommand command;
    std::vector<std::string> events;
  };
  const Case cases[] = {
      {SendText{"Hi \"you\"\n"},
       {R"({"type":"conversation.item.create","item":{"type":"message","role":"user",)"
        R"("content":[{"type":"input_text","text":"Hi \"you\"\n"}]}})",
        R"({"type":"response.create"})"}},
      {SendText{""},
       {R"({"type":"conversation.item.create","item":{"type":"message","role":"user",)"
        R"("content":[{"type":"input_text","text":""}]}})",
        R"({"type":"response.create"})"}},
      {SendAudio{"AAEC"}, {R"({"type":"input_audio_buffer.append","audio":"AAEC"})"}},
      {SendAudio{""}, {R"({"type":"input_audio_buffer.append","audio":""})"}},
      {CommitAudio{}, {R"({"type":"input_audio_buffer.commit"})", R"({"type":"response.create"})"}},
      {UpdateSession{SessionConfig{}}, {std::string(kDefaultSession)}},
      {UpdateSession{.config = SessionConfig{}, .voice_unchanged = true},
       {R"({"type":"session.update","session":{"type":"realtime","output_modalities":["audio"],"audio":{"input":)"
        R"({"format":{"type":"audio/pcm","rate":24000},"turn_detection":{"type":"server_vad","silence_duration_ms":500}},)"
        R"("output":{"format":{"type":"audio/pcm","rate":24000}}},"max_output_tokens":4096}})"}},
  };
  for (const Case& c : cases) EXPECT_EQ(client_events(c.command, TurnEnd::ByClient), c.events);
}

TEST(RealtimeWire, WithTheServiceDetectingTurnsACommitSendsNothing) {
  // The service commits the audio and starts the response itself: a commit of the client's would
  // meet an empty buffer, a response.create the response already under way.
  EXPECT_EQ(client_events(CommitAudio{}, TurnEnd::ByService), std::vector<std::string>{});
  EXPECT_EQ(client_events(SendText{"hi"}, TurnEnd::ByService).size(), 2u);
  SessionConfig config;
  EXPECT_EQ(turn_end(config), TurnEnd::ByService);
  config.voice_activity_detection.reset();
  EXPECT_EQ(turn_end(config), TurnEnd::ByClient);
}

TEST(RealtimeWire, AudioLargerThanOneAppendTakesIsSplitIntoWholeBase64Pieces) {
  const std::string audio = std::string(kAudioTextPerAppend, 'A') + std::string(kAudioTextPerAppend, 'B') + "CCCC";
  const std::vector<std::string> events = client_events(SendAudio{audio}, TurnEnd::ByClient);
  ASSERT_EQ(events.size(), 3u);
  const std::string head = R"({"type":"input_audio_buffer.append","audio":")";
  EXPECT_EQ(events[0], head + std::string(kAudioTextPerAppend, 'A') + "\"}");
  EXPECT_EQ(events[1], head + std::string(kAudioTextPerAppend, 'B') + "\"}");
  EXPECT_EQ(events[2], head + "CCCC\"}");
  static_assert(kAudioTextPerAppend % 4 == 0 && kAudioTextPerAppend / 4 * 3 % 2 == 0);
  static_assert(kAudioTextPerAppend <= 15u * 1024 * 1024 - 64);  // the event, its type included
}

TEST(RealtimeWire, SessionUpdateCarriesEveryFieldTheServiceHasAPlaceFor) {
  SessionConfig config;
  config.model = "not-sent";  // the connection names the model; the service refuses changing it
  config.modalities = {"text-only"};
  config.instructions = "Be brief.";
  config.voice = "echo";
  config.input_audio_format = "g711_ulaw";
  config.output_audio_format = "g711_alaw";
  config.voice_activity_detection = VadConfig{800, 0.7f};
  config.max_response_output_tokens.reset();
  config.tool_choice = "auto";
  config.temperature = 0.8f;  // the service has no temperature setting
  EXPECT_EQ(client_events(UpdateSession{config}, TurnEnd::ByClient).at(0),
            R"({"type":"session.update","session":{"type":"realtime","output_modalities":["text"],)"
            R"("instructions":"Be brief.","audio":{"input":{"format":{"type":"audio/pcmu"},)"
            R"("turn_detection":{"type":"server_vad","threshold":0.7,"silence_duration_ms":800}},)"
            R"("output":{"format":{"type":"audio/pcma"},"voice":"echo"}},"tool_choice":"auto",)"
            R"("max_output_tokens":"inf"}})");

  config.voice_activity_detection.reset();  // null, so that the service's default detection goes off too
  EXPECT_NE(client_events(UpdateSession{config}, TurnEnd::ByClient).at(0).find(R"("turn_detection":null)"), std::string::npos);
}

TEST(RealtimeWire, ModalitiesAndFormatsAsTheServiceNamesThem) {
  struct ModalityCase {
    std::vector<std::string> configured;
    std::vector<std::string> sent;
  };
  const ModalityCase modalities[] = {
      {{"text-and-audio"}, {"audio"}},
      {{"text-only"}, {"text"}},
      {{"audio-only"}, {"audio"}},
      {{"text-only", "audio-only"}, {"audio"}},
      {{"text", "audio", "text"}, {"audio"}},
      {{"text", "text-only"}, {"text"}},
      {{"video", "text-only"}, {"video", "text"}},  // for the service to judge
      {{}, {}},
  };
  for (const ModalityCase& c : modalities) EXPECT_EQ(wire_modalities(c.configured), c.sent);

  struct FormatCase {
    std::string_view encoding;
    std::string type;
    std::optional<std::uint32_t> rate;
  };
  const FormatCase formats[] = {
      {"pcm16", "audio/pcm", 24000},         {"audio/pcm", "audio/pcm", 24000}, {"g711_ulaw", "audio/pcmu", {}},
      {"g711_alaw", "audio/pcma", {}},       {"audio/pcmu", "audio/pcmu", {}},  {"opus", "opus", {}},
  };
  for (const FormatCase& c : formats) {
    const RealtimeAudioFormat format = wire_audio_format(c.encoding);
    EXPECT_EQ(format.type, c.type) << c.encoding;
    EXPECT_EQ(format.rate, c.rate) << c.encoding;
  }
}

TEST(RealtimeWire, OnlyAnErrorEventIsReadForItsAccount) {
  struct Case {
    std::string_view message;
    std::optional<std::string> ended;
  };
  const Case cases[] = {
      {R"({"type":"error","event_id":"e1","error":{"type":"invalid_request_error","code":"beta_api_shape_disabled",)"
       R"("message":"The Realtime Beta API is no longer supported.","param":null,"event_id":null}})",
       "the service sent an error: The Realtime Beta API is no longer supported. (type invalid_request_error, code "
       "beta_api_shape_disabled)"},
      {R"({"error":{"message":"m","code":null,"type":"server_error"},"type":"error"})",
       "the service sent an error: m (type server_error)"},
      {R"({"type":"error","error":{"message":""}})", "the service sent an error"},
      {R"({"type":"error","error":"text"})", "the service sent an error"},
      {R"({"type":"error"})", "the service sent an error"},
      {R"({"type":"session.created","session":{"type":"realtime"}})", std::nullopt},
      {R"({"type":"response.output_audio.delta","delta":"AAAA"})", std::nullopt},
      // A failed transcription of the user's audio is reported, and the session goes on.
      {R"({"type":"conversation.item.input_audio_transcription.failed","error":{"message":"m"}})", std::nullopt},
      {R"({"type":7})", std::nullopt},
      {R"(["error"])", std::nullopt},
      {R"( ["error",{"message":"m"}])", std::nullopt},
      {"not json", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(service_error(c.message), c.ended) << c.message;
}

TEST(RealtimeTarget, KeyInTheHeaderAndTheModelEncodedAsAQueryValue) {
  auto target = realtime_target("sk-secret", "gpt 4o&api_key=x/#");
  ASSERT_TRUE(target.ok());
  EXPECT_EQ(target->host, "api.openai.com");
  EXPECT_EQ(target->port, "443");
  EXPECT_EQ(target->target, "/v1/realtime?model=gpt%204o%26api_key%3Dx%2F%23");
  // No OpenAI-Beta header: the service closes a beta session with 4000.
  const std::vector<std::pair<std::string, std::string>> headers = {{"Authorization", "Bearer sk-secret"}};
  EXPECT_EQ(target->headers, headers);

  auto injected = realtime_target("sk\r\nX-Evil: 1", "m");
  ASSERT_FALSE(injected.ok());
  EXPECT_EQ(injected.error().to_string(), "Provider configuration error: Invalid header value for Authorization");
}

// ---- the proxy ----------------------------------------------------------------------------------

TEST(RealtimeProxy, NoProxyNamesAHostAndTheNamesBelowIt) {
  struct Case {
    std::string_view host;
    std::string_view no_proxy;
    bool direct;
  };
  const Case cases[] = {
      {"api.openai.com", "*", true},
      {"api.openai.com", "api.openai.com", true},
      {"api.openai.com", "openai.com", true},
      {"api.openai.com", ".openai.com", true},
      {"api.openai.com", "OpenAI.COM.", true},
      {"api.openai.com.", "api.openai.com", true},
      {"api.openai.com", "localhost,  example.com openai.com", true},
      {"api.openai.com", ",,openai.com,,", true},
      {"api.openai.com", "notopenai.com", false},
      {"api.openai.com", "i.openai.com", false},
      {"api.openai.com", "api.openai.com.evil", false},
      {"api.openai.com", "*.openai.com", false},  // curl takes no patterns
      {"api.openai.com", "example.com,*", false},
      {"api.openai.com", "", false},
      {"api.openai.com", ".", false},
  };
  for (const Case& c : cases) EXPECT_EQ(no_proxy_matches(c.host, c.no_proxy), c.direct) << c.host << " " << c.no_proxy;
}

TEST(RealtimeProxy, TheProxyUrlGivesHostPortAndCredentials) {
  struct Case {
    std::string_view url;
    std::string expected;  // "host port authorization", or the error's text
  };
  const Case cases[] = {
      {"http://proxy.example:3128", "proxy.example 3128 -"},
      {"proxy.example:3128", "proxy.example 3128 -"},
      {"HTTP://proxy.example", "proxy.example 1080 -"},
      {"http://proxy.example:/", "proxy.example 1080 -"},
      {"http://[::1]:8080", "::1 8080 -"},
      {"http://user:p%40ss@10.0.0.1:8080/ignored", "10.0.0.1 8080 Basic dXNlcjpwQHNz"},
      {"http://user@proxy.example:8080", "proxy.example 8080 Basic dXNlcjo="},
      {"https://proxy.example:443",
       "Proxy error: a https:// proxy is not supported for realtime sessions; use an http:// proxy"},
      {"socks5h://user:secret@proxy.example",
       "Proxy error: a socks5h:// proxy is not supported for realtime sessions; use an http:// proxy"},
      {"http://proxy.example:80", "proxy.example 80 -"},
      {"http://proxy.example:443", "proxy.example 443 -"},
      // A host that begins with an address is a name, as curl reads it.
      {"http://user:pw@127.0.0.5.proxy.corp.example:3128", "127.0.0.5.proxy.corp.example 3128 Basic dXNlcjpwdw=="},
      // Two "@" are refused, as curl refuses them for the HTTP paths' proxy.
      {"http://user:a@b@proxy.example:8080", "Proxy error: the proxy URL cannot be read"},
      {"http://proxy.example:8080/p@th", "proxy.example 8080 -"},
      {"http://proxy.example:99999", "Proxy error: the proxy URL cannot be read"},
      {"http://user:secret@proxy example:1", "Proxy error: the proxy URL cannot be read"},
      {"http://user:bad%zz@proxy.example:1", "Proxy error: the proxy URL cannot be read"},
      {"http://:8080", "Proxy error: the proxy URL cannot be read"},
  };
  for (const Case& c : cases) {
    Result<HttpProxy> proxy = parse_http_proxy(c.url);
    const std::string got = proxy ? proxy->host + " " + proxy->port + " " + proxy->authorization.value_or("-")
                                  : proxy.error().message();
    EXPECT_EQ(got, c.expected) << c.url;
  }
}

TEST(RealtimeProxy, TheVariablesAreReadAsCurlReadsThem) {
  using Variables = std::map<std::string, std::string, std::less<>>;
  struct Case {
    Variables variables;
    std::string expected;  // the proxy's host, "direct", or the error's text
  };
  const Case cases[] = {
      {{}, "direct"},
      {{{"HTTPS_PROXY", "upper:1"}}, "upper"},
      {{{"https_proxy", "lower:1"}, {"HTTPS_PROXY", "upper:1"}}, "lower"},
      {{{"https_proxy", ""}, {"HTTPS_PROXY", "upper:1"}}, "direct"},  // the first set decides
      {{{"ALL_PROXY", "all:1"}}, "all"},
      {{{"all_proxy", "all-lower:1"}, {"ALL_PROXY", "all:1"}}, "all-lower"},
      {{{"HTTPS_PROXY", "https:1"}, {"ALL_PROXY", "all:1"}}, "https"},
      {{{"HTTP_PROXY", "http:1"}, {"http_proxy", "http:1"}}, "direct"},  // for http URLs only
      {{{"HTTPS_PROXY", "upper:1"}, {"NO_PROXY", "openai.com"}}, "direct"},
      {{{"HTTPS_PROXY", "upper:1"}, {"no_proxy", "example.com"}, {"NO_PROXY", "*"}}, "upper"},
      {{{"HTTPS_PROXY", "upper:1"}, {"NO_PROXY", "example.com"}}, "upper"},
      {{{"HTTPS_PROXY", "socks5://s:1"}, {"NO_PROXY", "*"}}, "direct"},
      {{{"HTTPS_PROXY", "socks5://s:1"}},
       "Proxy error: a socks5:// proxy is not supported for realtime sessions; use an http:// proxy"},
  };
  for (const Case& c : cases) {
    EnvLookup env = [&c](std::string_view name) -> std::optional<std::string> {
      auto found = c.variables.find(name);
      if (found == c.variables.end()) return std::nullopt;
      return found->second;
    };
    auto proxy = https_proxy_for("api.openai.com", env);
    const std::string got = !proxy ? proxy.error().message() : *proxy ? (*proxy)->host : "direct";
    EXPECT_EQ(got, c.expected);
  }
}

// ---- the queue ----------------------------------------------------------------------------------

std::string text_of(const std::optional<RealtimeCommand>& command) {
  return command ? std::get<SendText>(*command).text : "<end>";
}

TEST(RealtimeQueue, TheReceiverTakesWhatIsQueuedInOrderThenSeesTheSenderGone) {
  Runtime runtime(RuntimeOptions{.mode = RuntimeOptions::Mode::CurrentThread});
  auto [sender, receiver] = make_command_queue();
  auto sender_slot = std::make_optional(std::move(sender));
  EXPECT_TRUE(sender_slot->send_now(SendText{"a"}));
  EXPECT_TRUE(sender_slot->send_now(SendText{"b"}));
  sender_slot.reset();
  std::vector<std::string> seen;
  runtime.block_on([](CommandReceiver& commands, std::vector<std::string>& out) -> Task<void> {
    for (int i = 0; i < 3; ++i) out.push_back(text_of(co_await commands.receive()));
  }(receiver, seen));
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b", "<end>"}));
}

TEST(RealtimeQueue, AWaitingReceiverWakesForACommandFromAnotherThread) {
  Runtime runtime(RuntimeOptions{.mode = RuntimeOptions::Mode::MultiThread, .worker_threads = 2});
  auto [sender, receiver] = make_command_queue();
  std::thread late([&sender = sender] {  // a named capture: clang before 16 cannot capture a binding
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(sender.send_now(SendText{"late"}));
  });
  std::optional<RealtimeCommand> command = runtime.block_on(receiver.receive());
  late.join();
  EXPECT_EQ(text_of(command), "late");
}

TEST(RealtimeQueue, AClosedQueueRefusesAndDropsEveryCommand) {
  auto [sender, receiver] = make_command_queue();
  EXPECT_TRUE(sender.send_now(CommitAudio{}));
  receiver.close();
  EXPECT_FALSE(sender.send_now(CommitAudio{}));

  EXPECT_FALSE(sender.is_open());
  EXPECT_EQ(sender.refusal(), "channel closed");

  auto [orphan_sender, dropped_receiver] = make_command_queue();
  EXPECT_TRUE(orphan_sender.is_open());
  { CommandReceiver gone = std::move(dropped_receiver); }
  EXPECT_FALSE(orphan_sender.send_now(CommitAudio{}));
  EXPECT_FALSE(orphan_sender.is_open());
}

// Lets whatever else is ready on the executor run.
Task<void> yield() { co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable); }

// A send started beside the calling coroutine: the outcome is set once it ends. (The command is a
// named value by then: GCC 12 destroys a converted temporary argument of a coroutine twice.)
std::shared_ptr<std::optional<bool>> start_send(const boost::asio::any_io_executor& executor, const CommandSender& sender,
                                                RealtimeCommand command) {
  auto outcome = std::make_shared<std::optional<bool>>();
  boost::asio::co_spawn(executor, sender.send(std::move(command)),
                        [outcome](std::exception_ptr, bool queued) { *outcome = queued; });
  return outcome;
}

TEST(RealtimeQueue, ASendWaitsWhileTheQueueHoldsItsBoundAndEndsWhenTheQueueCloses) {
  Runtime runtime(RuntimeOptions{.mode = RuntimeOptions::Mode::CurrentThread});
  auto [sender, receiver] = make_command_queue(10);
  runtime.block_on([](CommandSender& sender, CommandReceiver& receiver) -> Task<void> {
    const auto executor = co_await boost::asio::this_coro::executor;
    auto settle = [](const std::optional<bool>& outcome) -> Task<void> {
      for (int i = 0; i < 3 && !outcome; ++i) co_await yield();
    };
    auto first = start_send(executor, sender, SendText{std::string(8, 'a')});
    auto second = start_send(executor, sender, SendText{std::string(8, 'b')});
    co_await settle(*second);
    EXPECT_EQ(*first, std::optional<bool>(true));
    EXPECT_FALSE(second->has_value()) << "16 bytes would be over the bound of 10";
    EXPECT_TRUE(sender.send_now(UpdateSession{}));  // the configuration never waits
    EXPECT_EQ(text_of(co_await receiver.receive()), std::string(8, 'a'));
    co_await settle(*second);
    EXPECT_FALSE(second->has_value()) << "the configuration's texts take room as a send's do";
    (void)co_await receiver.receive();  // the update
    co_await settle(*second);
    EXPECT_EQ(*second, std::optional<bool>(true));

    // Larger than the bound, a command waits for an empty queue rather than forever.
    auto large = start_send(executor, sender, SendAudio{std::string(100, 'A')});
    co_await settle(*large);
    EXPECT_FALSE(large->has_value());
    (void)co_await receiver.receive();  // the second text
    co_await settle(*large);
    EXPECT_EQ(*large, std::optional<bool>(true));

    auto refused = start_send(executor, sender, SendText{std::string(8, 'c')});
    co_await settle(*refused);
    EXPECT_FALSE(refused->has_value());
    receiver.close("the server stopped reading");
    co_await settle(*refused);
    EXPECT_EQ(*refused, std::optional<bool>(false));
  }(sender, receiver));
  EXPECT_EQ(sender.refusal(), "channel closed: the server stopped reading");
}

// A service that does not read holds one configuration however many are made meanwhile; what
// was queued between them keeps its place.
TEST(RealtimeQueue, AConfigurationReplacesTheOneQueuedJustBeforeIt) {
  Runtime runtime(RuntimeOptions{.mode = RuntimeOptions::Mode::CurrentThread});
  auto [sender, receiver] = make_command_queue();
  auto update = [](std::string instructions, bool voice_unchanged) {
    SessionConfig config;
    config.instructions = std::move(instructions);
    return UpdateSession{.config = std::move(config), .voice_unchanged = voice_unchanged};
  };
  for (int i = 0; i < 300; ++i) ASSERT_TRUE(sender.send_now(update(std::string(1 << 20, 'x'), true)));
  ASSERT_TRUE(sender.send_now(update("first", false)));
  ASSERT_TRUE(sender.send_now(update("second", true)));
  ASSERT_TRUE(sender.send_now(SendText{"hi"}));
  ASSERT_TRUE(sender.send_now(update("third", true)));
  // Its texts are what the queue holds: a send waits behind it.
  ASSERT_TRUE(sender.send_now(update(std::string(kQueueLimit, 'y'), true)));
  auto sender_slot = std::make_optional(std::move(sender));
  std::vector<std::string> seen;
  runtime.block_on([](CommandSender& sender, CommandReceiver& commands, std::vector<std::string>& out) -> Task<void> {
    const auto executor = co_await boost::asio::this_coro::executor;
    auto waiting = start_send(executor, sender, SendText{"after"});
    co_await yield();
    out.push_back(waiting->has_value() ? "sent at once" : "waits");
    for (int i = 0; i < 4; ++i) {
      std::optional<RealtimeCommand> command = co_await commands.receive();
      const auto* queued = command ? std::get_if<UpdateSession>(&*command) : nullptr;
      if (!queued) {
        out.push_back(text_of(command));
        continue;
      }
      const std::string instructions = queued->config.instructions.value_or("");
      out.push_back((instructions.size() > 8 ? std::to_string(instructions.size()) : instructions) +
                    (queued->voice_unchanged ? "" : " names the voice"));
    }
  }(*sender_slot, receiver, seen));
  EXPECT_EQ(seen, (std::vector<std::string>{"waits", "second names the voice", "hi", std::to_string(kQueueLimit),
                                            "after"}));
}

TEST(RealtimeQueue, ARefusedSendTellsTheFirstReasonTheQueueWasClosedWith) {
  auto [sender, receiver] = make_command_queue();
  receiver.close("the server closed the connection with code 4000: bye");
  receiver.close("the connection failed: IO error: end of stream");  // the consequence, not the cause
  EXPECT_FALSE(sender.send_now(CommitAudio{}));
  EXPECT_EQ(sender.refusal(), "channel closed: the server closed the connection with code 4000: bye");
}

// ---- the session --------------------------------------------------------------------------------

TEST(RealtimeSessionOperations, OnceTheWriterIsGoneSendsFailWhileTheConfigurationStillChanges) {
  Runtime runtime(RuntimeOptions{.mode = RuntimeOptions::Mode::CurrentThread});
  auto [sender, receiver] = make_command_queue();
  RealtimeSession session(SessionConfig{}, std::move(sender));
  ASSERT_TRUE(runtime.block_on(session.send_audio(std::vector<std::uint8_t>{0, 1, 2})).ok());
  EXPECT_TRUE(session.connected());
  receiver.close();
  EXPECT_FALSE(session.connected());

  const std::pair<Result<void>, std::string> refused[] = {
      {runtime.block_on(session.send_text("hi")), "Invalid request: Failed to send message: channel closed"},
      {runtime.block_on(session.send_audio(std::vector<std::uint8_t>{})),
       "Invalid request: Failed to send audio: channel closed"},
      {runtime.block_on(session.commit_audio()), "Invalid request: Failed to commit audio: channel closed"},
  };
  for (const auto& [result, text] : refused) {
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().to_string(), text);
  }
  SessionConfig changed;
  changed.voice = "echo";
  session.update_config(changed);
  EXPECT_EQ(session.config().voice, "echo");
}

TEST(RealtimeSessionOperations, AudioIsQueuedAsStandardBase64AndUpdatesAreQueuedToo) {
  Runtime runtime(RuntimeOptions{.mode = RuntimeOptions::Mode::CurrentThread});
  auto [sender, receiver] = make_command_queue();
  auto session = std::make_optional<RealtimeSession>(SessionConfig{}, std::move(sender));
  ASSERT_TRUE(runtime.block_on(session->send_audio(std::vector<std::uint8_t>{0xFB, 0xFF, 0xBF, 0x00})).ok());
  SessionConfig same_voice;
  same_voice.instructions = "Be brief.";
  session->update_config(same_voice);
  ASSERT_TRUE(runtime.block_on(session->commit_audio()).ok());  // keeps the updates apart
  SessionConfig other_voice;
  other_voice.voice = "echo";
  session->update_config(other_voice);
  session.reset();
  std::vector<std::size_t> kinds;
  std::vector<bool> voices_left_out;
  std::string audio;
  runtime.block_on([](CommandReceiver& commands, std::vector<std::size_t>& out, std::vector<bool>& left_out,
                      std::string& audio) -> Task<void> {
    for (;;) {
      std::optional<RealtimeCommand> command = co_await commands.receive();
      if (!command) break;
      out.push_back(command->index());
      if (auto* sent = std::get_if<SendAudio>(&*command)) audio = sent->base64_audio;
      if (auto* update = std::get_if<UpdateSession>(&*command)) left_out.push_back(update->voice_unchanged);
    }
  }(receiver, kinds, voices_left_out, audio));
  EXPECT_EQ(kinds, (std::vector<std::size_t>{1, 3, 2, 3}));
  EXPECT_EQ(audio, "+/+/AA==");
  EXPECT_EQ(voices_left_out, (std::vector<bool>{true, false}));  // only a changed voice is named
}

TEST(RealtimeSessionOperations, TheServiceErrorIsToldByTheNextSendWhichQueuesNothingAndTheSessionGoesOn) {
  Runtime runtime(RuntimeOptions{.mode = RuntimeOptions::Mode::CurrentThread});
  auto [sender, receiver] = make_command_queue();
  RealtimeSession session(SessionConfig{}, std::move(sender));
  receiver.report("the service sent an error: first");
  receiver.report("the service sent an error: second");
  Result<void> told = runtime.block_on(session.commit_audio());
  ASSERT_FALSE(told.ok());
  EXPECT_EQ(told.error().to_string(), "Invalid request: Failed to commit audio: the service sent an error: first (and 1 more)");
  EXPECT_TRUE(session.connected());
  EXPECT_TRUE(runtime.block_on(session.send_text("next")).ok());  // told once
  EXPECT_EQ(text_of(runtime.block_on(receiver.receive())), "next");  // the refused commit was not queued
}

// ---- opening ------------------------------------------------------------------------------------

// A peer that accepts TCP connections and never says a word (so TLS never completes).
TEST(RealtimeConnection, ASilentPeerHitsTheOpeningLimit) {
  namespace asio = boost::asio;
  asio::io_context server;
  asio::ip::tcp::acceptor acceptor(server, {asio::ip::make_address("127.0.0.1"), 0});
  asio::ip::tcp::socket held(server);
  acceptor.async_accept(held, [](const boost::system::error_code&) {});
  std::thread serving([&server] { server.run(); });

  Runtime runtime(RuntimeOptions{.mode = RuntimeOptions::Mode::CurrentThread});
  WebSocketTarget target{.host = "127.0.0.1", .port = std::to_string(acceptor.local_endpoint().port()), .target = "/"};
  const auto started = std::chrono::steady_clock::now();
  auto socket = runtime.block_on(WebSocket::connect(target, std::chrono::milliseconds(300)));
  const auto elapsed = std::chrono::steady_clock::now() - started;
  serving.join();

  ASSERT_FALSE(socket.ok());
  EXPECT_EQ(socket.error().message(), "IO error: the connection was not open within 300ms");
  EXPECT_GE(elapsed, std::chrono::milliseconds(300));
  EXPECT_LT(elapsed, std::chrono::seconds(3));
}

}  // namespace
