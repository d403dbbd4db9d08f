#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>

#include "providers/realtime/command_queue.hpp"
#include "providers/realtime/openai_realtime.hpp"
#include "providers/realtime/realtime_wire.hpp"
#include "runtime/runtime.hpp"

namespace {

using namespace vantor;
using namespace vantor::realtime;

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
      {CommitAudio{}, {R"({"type":"input_audio_buffer.commit"})"}},
      {UpdateSession{SessionConfig{}},
       {R"({"type":"session.update","session":{"modalities":["text","audio"],"voice":"alloy",)"
        R"("input_audio_format":"pcm16","output_audio_format":"pcm16",)"
        R"("turn_detection":{"type":"server_vad","silence_duration_ms":500},"max_response_output_tokens":4096}})"}},
  };
  for (const Case& c : cases) EXPECT_EQ(client_events(c.command), c.events);
}

TEST(RealtimeWire, SessionUpdateCarriesEveryConfiguredField) {
  SessionConfig config;
  config.model = "not-sent";  // the connection names the model; the service refuses changing it
  config.modalities = {"text-only"};
  config.instructions = "Be brief.";
  config.voice = "echo";
  config.input_audio_format = "g711_ulaw";
  config.voice_activity_detection = VadConfig{800, 0.7f};
  config.max_response_output_tokens.reset();
  config.tool_choice = "auto";
  config.temperature = 0.8f;
  EXPECT_EQ(client_events(UpdateSession{config}).at(0),
            R"({"type":"session.update","session":{"modalities":["text"],"instructions":"Be brief.","voice":"echo",)"
            R"("input_audio_format":"g711_ulaw","output_audio_format":"pcm16",)"
            R"("turn_detection":{"type":"server_vad","threshold":0.7,"silence_duration_ms":800},)"
            R"("tool_choice":"auto","temperature":0.8}})");

  config.voice_activity_detection.reset();  // null, so that the service's default detection goes off too
  EXPECT_NE(client_events(UpdateSession{config}).at(0).find(R"("turn_detection":null)"), std::string::npos);
}

TEST(RealtimeWire, ModalitiesAsTheServiceNamesThem) {
  struct Case {
    std::vector<std::string> configured;
    std::vector<std::string> sent;
  };
  const Case cases[] = {
      {{"text-and-audio"}, {"text", "audio"}},
      {{"text-only"}, {"text"}},
      {{"audio-only"}, {"audio", "text"}},
      {{"audio", "text", "audio"}, {"audio", "text"}},
      {{"text-only", "audio-only"}, {"text", "audio"}},
      {{}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(wire_modalities(c.configured), c.sent);
}

TEST(RealtimeTarget, KeyInTheHeaderAndTheModelEncodedAsAQueryValue) {
  auto target = realtime_target("sk-secret", "gpt 4o&api_key=x/#");
  ASSERT_TRUE(target.ok());
  EXPECT_EQ(target->host, "api.openai.com");
  EXPECT_EQ(target->port, "443");
  EXPECT_EQ(target->target, "/v1/realtime?model=gpt%204o%26api_key%3Dx%2F%23");
  const std::vector<std::pair<std::string, std::string>> headers = {{"Authorization", "Bearer sk-secret"},
                                                                     {"OpenAI-Beta", "realtime=v1"}};
  EXPECT_EQ(target->headers, headers);

  auto injected = realtime_target("sk\r\nX-Evil: 1", "m");
  ASSERT_FALSE(injected.ok());
  EXPECT_EQ(injected.error().to_string(), "Provider configuration error: Invalid header value for Authorization");
}

// ---- the queue ----------------------------------------------------------------------------------

std::string text_of(const std::optional<RealtimeCommand>& command) {
  return command ? std::get<SendText>(*command).text : "<end>";
}

TEST(RealtimeQueue, TheReceiverTakesWhatIsQueuedInOrderThenSeesTheSenderGone) {
  Runtime runtime(RuntimeOptions{.mode = RuntimeOptions::Mode::CurrentThread});
  auto [sender, receiver] = make_command_queue();
  auto sender_slot = std::make_optional(std::move(sender));
  EXPECT_TRUE(sender_slot->send(SendText{"a"}));
  EXPECT_TRUE(sender_slot->send(SendText{"b"}));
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
  std::thread late([&sender] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(sender.send(SendText{"late"}));
  });
  std::optional<RealtimeCommand> command = runtime.block_on(receiver.receive());
  late.join();
  EXPECT_EQ(text_of(command), "late");
}

TEST(RealtimeQueue, AClosedQueueRefusesAndDropsEveryCommand) {
  auto [sender, receiver] = make_command_queue();
  EXPECT_TRUE(sender.send(CommitAudio{}));
  receiver.close();
  EXPECT_FALSE(sender.send(CommitAudio{}));

  auto [orphan_sender, dropped_receiver] = make_command_queue();
  { CommandReceiver gone = std::move(dropped_receiver); }
  EXPECT_FALSE(orphan_sender.send(CommitAudio{}));
}

// ---- the session --------------------------------------------------------------------------------

TEST(RealtimeSessionOperations, OnceTheWriterIsGoneSendsFailWhileTheConfigurationStillChanges) {
  auto [sender, receiver] = make_command_queue();
  RealtimeSession session(SessionConfig{}, std::move(sender));
  ASSERT_TRUE(session.send_audio(std::vector<std::uint8_t>{0, 1, 2}).ok());
  receiver.close();

  const std::pair<Result<void>, std::string> refused[] = {
      {session.send_text("hi"), "Invalid request: Failed to send message: channel closed"},
      {session.send_audio(std::vector<std::uint8_t>{}), "Invalid request: Failed to send audio: channel closed"},
      {session.commit_audio(), "Invalid request: Failed to commit audio: channel closed"},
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
  ASSERT_TRUE(session->send_audio(std::vector<std::uint8_t>{0xFB, 0xFF, 0xBF, 0x00}).ok());
  session->update_config(SessionConfig{});
  session.reset();
  std::vector<std::size_t> kinds;
  std::string audio;
  runtime.block_on([](CommandReceiver& commands, std::vector<std::size_t>& out, std::string& audio) -> Task<void> {
    for (;;) {
      std::optional<RealtimeCommand> command = co_await commands.receive();
      if (!command) break;
      out.push_back(command->index());
      if (auto* sent = std::get_if<SendAudio>(&*command)) audio = sent->base64_audio;
    }
  }(receiver, kinds, audio));
  EXPECT_EQ(kinds, (std::vector<std::size_t>{1, 3}));
  EXPECT_EQ(audio, "+/+/AA==");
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
