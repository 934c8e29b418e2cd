/*
 * Runs the update download against a scripted transport and checks the length it reads, the
 * headers it sends, its progress events, its size limits and its signature check. In the fixture,
 * serve() scripts the answer for one fixed address, and run() sends a record for that address
 * through download(), whose events reach events_ as short texts. An answer has to be scripted
 * before run(), because the transport fails on an address it does not know. Events and recorded
 * requests pile up across runs, so a test that runs several downloads clears the list it compares.
 */
#include "update/download.h"

#include <gtest/gtest.h>

#include "downloaded.h"
#include "fake_transport.h"
#include "fixtures.h"
#include "support/base64/base64.h"
#include "support/minisign/minisign.h"

namespace fenmar::update {
namespace {

using namespace testing;

// The first content-length header alone counts: "x" followed by "5" gives no length, not 5.
// 18446744073709551615 is the largest 64-bit value, and one more gives no length instead of
// wrapping to 0. A value with anything after its digits, such as "12 " or "1e3", is refused whole.
TEST(ContentLength, FirstHeaderAsUnsigned64) {
  struct Case {
    HeaderList headers;
    std::optional<std::uint64_t> length;
  } cases[] = {
      {{{"content-length", "123"}}, 123},
      {{{"content-length", "+5"}}, 5},
      {{{"content-length", "0"}}, 0},
      {{{"content-length", "18446744073709551615"}}, UINT64_MAX},
      {{{"content-length", "18446744073709551616"}}, std::nullopt},
      {{{"content-length", ""}}, std::nullopt},
      {{{"content-length", "+"}}, std::nullopt},
      {{{"content-length", "-1"}}, std::nullopt},
      {{{"content-length", "1e3"}}, std::nullopt},
      {{{"content-length", "12 "}}, std::nullopt},
      {{{"content-length", "x"}, {"content-length", "5"}}, std::nullopt},
      {{{"content-type", "text/plain"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    // The guard keeps an empty header list from being indexed.
    SCOPED_TRACE(c.headers.empty() ? "" : c.headers[0].second);
    EXPECT_EQ(content_length(c.headers), c.length);
  }
}

// The address must equal the key that serve() fills in, or the transport answers with a request
// error. The x-check header lets a test see whether the record's headers were kept or replaced.
UpdateRecord record_for(std::string signature) {
  UpdateRecord record;
  record.current_version = "0.1.2";
  record.version = "0.2.0";
  record.download_url = "https://dl.example/Fenmar.msi";
  record.signature = std::move(signature);
  record.headers = {{"x-check", "1"}};
  return record;
}

TEST(DownloadHeaders, CallerListReplacesTheChecksEvenWhenEmpty) {
  UpdateRecord record = record_for("S");
  // Options without a header list keep the record's headers, and the default accept is added
  // because none is there.
  auto kept = download_headers(record, {});
  ASSERT_TRUE(kept);
  EXPECT_EQ(*kept, (HeaderList{{"x-check", "1"}, {"accept", "application/octet-stream"}}));

  DownloadOptions empty;
  // emplace() makes the optional hold an empty list, which is not the same as no list: x-check
  // goes and the default accept alone is left.
  empty.headers.emplace();
  EXPECT_EQ(*download_headers(record, empty), (HeaderList{{"accept", "application/octet-stream"}}));

  DownloadOptions repeated;
  // Names come out in lower case, both x-a values stay in their order, and the caller's own accept
  // keeps the default from being added.
  repeated.headers = {{{"X-A", "1"}, {"x-a", "2"}, {"Accept", "*/*"}}};
  EXPECT_EQ(*download_headers(record, repeated), (HeaderList{{"x-a", "1"}, {"x-a", "2"}, {"accept", "*/*"}}));

  DownloadOptions tab;
  // A tab is accepted inside a value, unlike the carriage return and the 0x7f byte in the cases
  // below.
  tab.headers = {{{"X-A", "a\tb"}}};
  EXPECT_TRUE(download_headers(record, tab));

  for (auto [name, value, error] : {std::tuple{"X(A)", "v", "invalid HTTP header name"},
                                    std::tuple{"X-A", "a\rb", "failed to parse header value"},
                                    std::tuple{"X-A", "a\x7f", "failed to parse header value"}}) {
    DownloadOptions bad;
    bad.headers = {{{name, value}}};
    auto refused = download_headers(record, bad);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, error);
  }
}

// Texts let a whole event sequence be compared as one list. A missing length becomes
// "Started(null)", which stays distinct from "Started(0)".
std::string describe(const ProgressEvent& event) {
  if (auto* started = std::get_if<Started>(&event))
    return started->content_length ? "Started(" + std::to_string(*started->content_length) + ")" : "Started(null)";
  if (auto* progress = std::get_if<Progress>(&event)) return "Progress(" + std::to_string(progress->chunk_length) + ")";
  return "Finished";
}

// GoogleTest builds a new fixture for each test, so answers, requests and events do not carry over
// from one test to the next.
class Download : public ::testing::Test {
 protected:
  FakeTransport transport_;
  std::vector<std::string> events_;
  ProgressSink sink_ = [this](const ProgressEvent& e) { events_.push_back(describe(e)); };

  // Replaces the whole answer, so fail_in_body is false again after each call. Each piece is
  // handed on as one chunk, so the way a test splits the body decides its Progress events.
  void serve(std::vector<std::string> pieces, HeaderList headers = {}, int status = 200) {
    transport_.answers["https://dl.example/Fenmar.msi"] = Scripted{status, std::move(headers), std::move(pieces), {}, false};
  }
  Result<DownloadedFile> run(const std::string& signature, const DownloadOptions& options = {},
                                        const std::string& pubkey = test_pubkey()) {
    return download(record_for(signature), options, sink_, pubkey, transport_);
  }
};

TEST_F(Download, ProgressInOrderThenVerifiedBytes) {
  const std::string file = payload();
  // The pieces hold 10 bytes, 7 bytes and the rest from offset 17. substr() throws if the payload
  // is shorter than that.
  serve({file.substr(0, 10), file.substr(10, 7), file.substr(17)}, {{"content-length", std::to_string(file.size())}});
  DownloadOptions options;
  options.timeout = std::chrono::milliseconds(2500);
  auto body = run(payload_signature(), options);
  ASSERT_TRUE(body) << body.error().message;
  EXPECT_EQ(content(*body), file);
  EXPECT_EQ(events_, (std::vector<std::string>{"Started(" + std::to_string(file.size()) + ")", "Progress(10)",
                                                "Progress(7)", "Progress(" + std::to_string(file.size() - 17) + ")",
                                                "Finished"}));
  ASSERT_EQ(transport_.requests.size(), 1u);
  EXPECT_EQ(transport_.requests[0].timeout, std::chrono::milliseconds(2500));
  EXPECT_EQ(transport_.requests[0].headers, (HeaderList{{"x-check", "1"}, {"accept", "application/octet-stream"}}));
}

// The body is a single piece, so one Progress carries its full size. The legacy signature is
// accepted with the same public key.
TEST_F(Download, WithoutContentLengthStartedCarriesNone) {
  serve({payload()});
  ASSERT_TRUE(run(legacy_signature()));
  EXPECT_EQ(events_, (std::vector<std::string>{"Started(null)", "Progress(" + std::to_string(payload().size()) + ")",
                                                "Finished"}));
}

// Started belongs to the first piece and not to the head, so a body without pieces reports
// Finished alone. Finished says that the body ended, not that it was verified.
TEST_F(Download, EmptyBodyGivesOnlyFinishedAndFailsVerification) {
  serve({});
  auto body = run(payload_signature());
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error().message, "The signature verification failed");
  EXPECT_EQ(events_, std::vector<std::string>{"Finished"});
}

// The status is judged when the head comes in, so the body is declined and no event is sent.
TEST_F(Download, FailingStatusNamesCodeAndReasonInBackticks) {
  serve({"not here"}, {}, 404);
  auto body = run(payload_signature());
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error().message, "`Download request failed with status: 404 Not Found`");
  EXPECT_TRUE(events_.empty());
  EXPECT_FALSE(transport_.body_read);
}

TEST_F(Download, BrokenBodyFailsWithoutFinished) {
  serve({"partial"});
  // serve() has stored the only answer in the map, so begin() is that answer.
  transport_.answers.begin()->second.fail_in_body = true;
  auto body = run(payload_signature());
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error().message, "request or response body error for url (https://dl.example/Fenmar.msi)");
  EXPECT_EQ(events_, (std::vector<std::string>{"Started(null)", "Progress(7)"}));
}

// A piece is measured before it is reported. With 6 bytes announced, 5 pass and 3 more would make
// 8, so the second piece has no Progress. An announced 7 over a limit of 6 is refused before any
// event. The transport itself ends with a body error when a piece is declined, but the caller must
// see the message about the length.
TEST_F(Download, BoundedByTheAnnouncedLengthAndTheLimit) {
  struct Case {
    std::vector<std::string> pieces;
    HeaderList headers;
    std::uint64_t limit;
    std::string error;
    std::vector<std::string> events;
  } cases[] = {
      {{"12345", "678"}, {{"content-length", "6"}}, kMaxDownloadLength,
       "The update file is longer than its announced length of 6 bytes", {"Started(6)", "Progress(5)"}},
      {{"1234", "5678"}, {}, 6, "The update file is larger than the download limit of 6 bytes",
       {"Started(null)", "Progress(4)"}},
      {{"1234567"}, {{"content-length", "7"}}, 6, "The update file is larger than the download limit of 6 bytes", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    serve(c.pieces, c.headers);
    events_.clear();
    DownloadOptions options;
    options.max_length = c.limit;
    auto body = run(payload_signature(), options);
    ASSERT_FALSE(body);
    EXPECT_EQ(body.error().message, c.error);
    EXPECT_EQ(events_, c.events);
  }
}

// The body arrives complete in each case, so Finished is the last event even though verification
// then fails.
TEST_F(Download, VerificationFailures) {
  const std::string file = payload();
  std::string changed = file;
  // Flipping one bit keeps the length and changes only the signed content.
  changed[0] ^= 1;
  // The trusted comment is covered by the global signature.
  auto signature_text = base64::decode(payload_signature());
  std::string edited(signature_text->begin(), signature_text->end());
  // Both words have nine letters, so nothing else in the signature text moves. replace() throws if
  // the fixture lacks the word.
  edited.replace(edited.find("prehashed"), 9, "PREHASHED");
  const std::string damaged_key = "not-base64!";
  // For input that is not base64 the expected text comes from base64::decode itself, so these
  // cases check that its message is passed on unchanged.
  struct Case {
    std::string served;
    std::string signature;
    std::string pubkey;
    std::string error;
  } cases[] = {
      {changed, payload_signature(), test_pubkey(), "The signature verification failed"},
      {file, base64::encode(edited), test_pubkey(), "The signature verification failed"},
      {file, other_key_signature(), test_pubkey(), "The signature was created with a different key than the one provided"},
      {file, read_fixture("minisign/payload.txt.minisig"), test_pubkey(),
       base64::decode(read_fixture("minisign/payload.txt.minisig")).error().message},
      // The key is read first: its fault is reported although the signature is broken too.
      {file, "also broken", damaged_key, base64::decode(damaged_key).error().message},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    serve({c.served});
    events_.clear();
    auto body = run(c.signature, {}, c.pubkey);
    ASSERT_FALSE(body);
    EXPECT_EQ(body.error().message, c.error);
    EXPECT_EQ(events_.back(), "Finished");
  }
}

TEST_F(Download, RecordProxyAndFlagsReachTheRequest) {
  serve({payload()});
  UpdateRecord record = record_for(payload_signature());
  record.proxy = "socks5://127.0.0.1:1080";
  record.accept_invalid_certs = true;
  ASSERT_TRUE(download(record, {}, sink_, test_pubkey(), transport_));
  EXPECT_EQ(transport_.requests[0].proxy, "socks5://127.0.0.1:1080");
  EXPECT_TRUE(transport_.requests[0].accept_invalid_certs);
  EXPECT_FALSE(transport_.requests[0].timeout);

  // This proxy scheme is refused before the transport is called. The requests are cleared first,
  // so an empty list proves it.
  record.proxy = "gopher://127.0.0.1:70";
  transport_.requests.clear();
  auto refused = download(record, {}, sink_, test_pubkey(), transport_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "builder error");
  EXPECT_TRUE(transport_.requests.empty());
}

}  // namespace
}  // namespace fenmar::update
