// The XOR stream cipher against a reference written from its definition.
#include <gtest/gtest.h>

#include <climits>
#include <numeric>
#include <string>
#include <vector>

#include "base/Errors.h"
#include "protect/EZXor.h"
#include "protect/MathUtil.h"
#include "protect/Settings.h"

namespace mivrel {
namespace {

using Bytes = std::vector<uint8_t>;

// The key from the definition: password bytes XOR sub-key text bytes over
// lcm of the two lengths, "X" appended to the text when the lengths match.
std::string ReferenceKey(const std::string& password, TXorMode mode, int32_t subKey) {
  if (mode == XMD_PASSWORDONLY) return password;
  std::string s = std::to_string(subKey);
  if (s.size() == password.size()) s += "X";
  const size_t n = std::lcm(password.size(), s.size());
  std::string key;
  for (size_t i = 0; i < n; ++i) key += static_cast<char>(password[i % password.size()] ^ s[i % s.size()]);
  return key;
}

Bytes Reference(const Bytes& in, const std::string& key) {
  Bytes out(in.size());
  for (size_t k = 0; k < in.size(); ++k)
    out[k] = static_cast<uint8_t>(in[k] ^ static_cast<uint8_t>(key[k % key.size()]) ^ 0x75);
  return out;
}

Bytes Pattern(size_t n, uint32_t seed = 1) {
  Bytes v(n);
  for (auto& b : v) {
    seed = seed * 1103515245u + 12345u;
    b = static_cast<uint8_t>(seed >> 16);
  }
  return v;
}

// Delivers its bytes in reads of the given sizes in turn (the last repeats).
class ChunkedSource : public TStream {
 public:
  ChunkedSource(Bytes data, std::vector<size_t> chunks) : data_(std::move(data)), chunks_(std::move(chunks)) {}
  size_t Read(void* buffer, size_t count) override {
    ++reads;
    const size_t want = std::min({count, chunks_[std::min(next_, chunks_.size() - 1)], data_.size() - pos_});
    ++next_;
    std::copy_n(data_.begin() + static_cast<long>(pos_), want, static_cast<uint8_t*>(buffer));
    pos_ += want;
    maxAsked = std::max(maxAsked, count);
    return want;
  }
  size_t Write(const void*, size_t) override { return 0; }
  int reads = 0;
  size_t maxAsked = 0;

 private:
  Bytes data_;
  std::vector<size_t> chunks_;
  size_t next_ = 0;
  size_t pos_ = 0;
};

// Accepts `room` bytes in all, then comes up short.
class ShortSink : public TStream {
 public:
  explicit ShortSink(size_t room) : room_(room) {}
  size_t Read(void*, size_t) override { return 0; }
  size_t Write(const void* buffer, size_t count) override {
    ++writes;
    const size_t n = std::min(count, room_);
    const auto* p = static_cast<const uint8_t*>(buffer);
    data.insert(data.end(), p, p + n);
    room_ -= n;
    return n;
  }
  Bytes data;
  int writes = 0;

 private:
  size_t room_;
};

TEST(MathUtilTest, GcdAndLcm) {
  struct Case {
    int32_t a, b, gcd, lcm;
  } cases[] = {
      {6, 4, 2, 12}, {4, 6, 2, 12}, {5, 1, 1, 5}, {7, 7, 7, 7}, {3, 2, 1, 6}, {6, 5, 1, 30},
      {12, 18, 6, 36}, {1, 1, 1, 1}, {0, 5, 5, 0}, {0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Gcd(c.a, c.b), c.gcd) << c.a << "," << c.b;
    EXPECT_EQ(Lcm(c.a, c.b), c.lcm) << c.a << "," << c.b;
  }
  // Values the program never passes still give an answer without trapping.
  EXPECT_EQ(Gcd(INT32_MIN, -1), -1);
  EXPECT_EQ(Gcd(INT32_MIN, INT32_MIN), INT32_MIN);
  EXPECT_EQ(Lcm(INT32_MIN, -1), INT32_MIN);  // 2^31 wrapped to 32 bits
}

TEST(CipherTest, ConstructionDefaults) {
  TEZXor x;
  EXPECT_EQ(x.Mode(), XMD_PASSWORDONLY);
  EXPECT_EQ(x.Password(), "tovrek");
  EXPECT_EQ(x.SubKey(), 0);
  EXPECT_TRUE(x.CanExecute);
  EXPECT_FALSE(x.OnExecute);
}

TEST(CipherTest, BuiltInKeysComeFromSettingsWithTheOldDefaults) {
  EXPECT_STREQ(kDefaultComponentPassword, "tovrek");
  EXPECT_STREQ(kDefaultListPassword, "quzol");
  const char* variable = "MIVREL_TEST_SETTING";
  unsetenv(variable);
  EXPECT_EQ(SettingFromEnvironment(variable, "quzol"), "quzol");
  setenv(variable, "", 1);  // an empty key is no key: the default holds
  EXPECT_EQ(SettingFromEnvironment(variable, "quzol"), "quzol");
  setenv(variable, "other", 1);
  EXPECT_EQ(SettingFromEnvironment(variable, "quzol"), "other");
  unsetenv(variable);
}

TEST(CipherTest, SettersRefuseBadValuesAndKeepTheOldOnes) {
  TEZXor x;
  x.SetMode(XMD_SUBKEYALSO);
  for (uint8_t bad : {2, 3, 255}) {
    try {
      x.SetMode(bad);
      ADD_FAILURE() << "mode " << int(bad) << " accepted";
    } catch (const EInvalidMode& e) {
      EXPECT_STREQ(e.what(), "Invalid Mode is intended to be setted.");
    }
    EXPECT_EQ(x.Mode(), XMD_SUBKEYALSO);
  }
  x.SetMode(0);
  EXPECT_EQ(x.Mode(), XMD_PASSWORDONLY);

  x.SetPassword("ab");
  try {
    x.SetPassword("");
    ADD_FAILURE() << "empty password accepted";
  } catch (const EInvalidKey& e) {
    EXPECT_STREQ(e.what(), "Password-Length must be greater than 0 byte");
  }
  EXPECT_EQ(x.Password(), "ab");
  // Any byte value, zero included, belongs to a password.
  const std::string binary("\0\xFF\x75", 3);
  x.SetPassword(binary);
  EXPECT_EQ(x.Password(), binary);
  x.SetSubKey(INT32_MIN);
  EXPECT_EQ(x.SubKey(), INT32_MIN);
}

TEST(CipherTest, CombinedKey) {
  struct Case {
    std::string password;
    int32_t subKey;
    size_t length;
  } cases[] = {
      {"abc", 0, 3},            // "0": one character
      {"ab", 42, 6},            // "42" has the password's length: "42X"
      {"abc", -12, 12},         // "-12" too: "-12X", lcm(3, 4)
      {"abcd", -7, 4},          // "-7": the "-" takes part
      {"k", 5, 2},              // "5" -> "5X"
      {"password", 123, 24},    // lcm(8, 3)
      {"pw", INT32_MIN, 22},    // "-2147483648": 11 characters
      {"55", 55, 6},            // equal bytes give zero key bytes
  };
  for (const Case& c : cases) {
    TEZXor x;
    x.SetPassword(c.password);
    x.SetSubKey(c.subKey);
    const std::string key = x.BuildKey();
    EXPECT_EQ(key.size(), c.length) << c.password << " " << c.subKey;
    EXPECT_EQ(key, ReferenceKey(c.password, XMD_SUBKEYALSO, c.subKey)) << c.password << " " << c.subKey;
  }
  TEZXor x;
  x.SetPassword("55");
  x.SetSubKey(55);
  const std::string key = x.BuildKey();  // "55" ^ "55X55X"
  EXPECT_EQ(key, std::string("\0\0\x6d\0\0\x6d", 6));
}

TEST(CipherTest, ExecuteMatchesTheReferenceHoweverTheSourceIsRead) {
  struct Case {
    const char* name;
    std::string password;
    TXorMode mode;
    int32_t subKey;
    size_t size;
    std::vector<size_t> chunks;
  } cases[] = {
      {"empty source", "tovrek", XMD_PASSWORDONLY, 0, 0, {1024}},
      {"one block and one byte", "tovrek", XMD_PASSWORDONLY, 0, 1025, {1024}},
      {"1025 bytes, key length 7", "abcdefg", XMD_PASSWORDONLY, 0, 1025, {1024}},
      {"short reads carry the key position on", "abcdefg", XMD_PASSWORDONLY, 0, 3000, {5, 1000, 1, 333}},
      {"one-byte reads", "quzol", XMD_PASSWORDONLY, 0, 40, {1}},
      {"one-byte password", "Z", XMD_PASSWORDONLY, 0, 2050, {700}},
      {"sub-key text of the password's length", "ab", XMD_SUBKEYALSO, 42, 1500, {1024}},
      {"negative sub-key", "secret", XMD_SUBKEYALSO, -98765, 2100, {999}},
      {"zero key bytes", "55", XMD_SUBKEYALSO, 55, 64, {1024}},
      {"sub-key ignored in password mode", "pw", XMD_PASSWORDONLY, 12345, 100, {1024}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes input = Pattern(c.size, static_cast<uint32_t>(c.size) + 7);
    TEZXor x;
    x.SetPassword(c.password);
    x.SetMode(c.mode);
    x.SetSubKey(c.subKey);
    ChunkedSource source(input, c.chunks);
    TMemoryStream sink;
    EXPECT_TRUE(x.Execute(source, sink));
    EXPECT_EQ(sink.Data(), Reference(input, ReferenceKey(c.password, c.mode, c.subKey)));
    EXPECT_LE(source.maxAsked, 1024u);  // the block size
  }
}

TEST(CipherTest, OneBytePasswordIsAPlainByteXor) {
  TEZXor x;
  x.SetPassword("\x01");
  TMemoryStream in(Bytes{0x00, 0x74, 0xFF});
  TMemoryStream out;
  ASSERT_TRUE(x.Execute(in, out));
  EXPECT_EQ(out.Data(), (Bytes{0x74, 0x00, 0x8B}));
}

TEST(CipherTest, RunningOnItsOwnOutputGivesTheInputBack) {
  const Bytes input = Pattern(5000);
  for (TXorMode mode : {XMD_PASSWORDONLY, XMD_SUBKEYALSO}) {
    TEZXor x;
    x.SetPassword("ユーザ");
    x.SetMode(mode);
    x.SetSubKey(-31);
    TMemoryStream in(input), once, twice;
    ASSERT_TRUE(x.Execute(in, once));
    EXPECT_NE(once.Data(), input);
    TMemoryStream back(once.Data());
    ASSERT_TRUE(x.Execute(back, twice));
    EXPECT_EQ(twice.Data(), input);
  }
}

TEST(CipherTest, AShortWriteStopsAtOnce) {
  const Bytes input = Pattern(4000);
  TEZXor x;
  ChunkedSource source(input, {1024});
  ShortSink sink(1500);  // the second block is cut
  EXPECT_FALSE(x.Execute(source, sink));
  EXPECT_EQ(sink.writes, 2);
  EXPECT_EQ(source.reads, 2);  // the source is not read further
  const Bytes expected = Reference(input, "tovrek");
  EXPECT_EQ(sink.data, Bytes(expected.begin(), expected.begin() + 1500));
}

TEST(CipherTest, TheHandlerRunsFirstAndItsChangesHold) {
  const Bytes input = Pattern(300);
  {  // a veto: false, neither stream touched, but the handler has run
    TEZXor x;
    int calls = 0;
    x.OnExecute = [&](TEZXor& sender, TStream&, TStream&) {
      ++calls;
      EXPECT_EQ(&sender, &x);
      sender.CanExecute = false;
    };
    ChunkedSource source(input, {1024});
    ShortSink sink(10000);
    EXPECT_FALSE(x.Execute(source, sink));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(source.reads, 0);
    EXPECT_EQ(sink.writes, 0);
  }
  {  // CanExecute false from the start: the handler still runs first
    TEZXor x;
    x.CanExecute = false;
    bool called = false;
    x.OnExecute = [&](TEZXor&, TStream&, TStream&) { called = true; };
    TMemoryStream in(input), out;
    EXPECT_FALSE(x.Execute(in, out));
    EXPECT_TRUE(called);
    EXPECT_EQ(in.Position(), 0u);
    EXPECT_TRUE(out.Data().empty());
  }
  {  // a key set by the handler is the one used
    TEZXor x;
    x.OnExecute = [](TEZXor& s, TStream&, TStream&) {
      s.SetPassword("xy");
      s.SetMode(XMD_SUBKEYALSO);
      s.SetSubKey(-5);
    };
    TMemoryStream in(input), out;
    EXPECT_TRUE(x.Execute(in, out));
    EXPECT_EQ(out.Data(), Reference(input, ReferenceKey("xy", XMD_SUBKEYALSO, -5)));
  }
  {  // the handler runs on an empty source too; its error passes out unchanged
    TEZXor x;
    x.OnExecute = [](TEZXor&, TStream&, TStream&) { throw EInOutError("stop"); };
    TMemoryStream in, out;
    EXPECT_THROW(x.Execute(in, out), EInOutError);
  }
}

}  // namespace
}  // namespace mivrel
