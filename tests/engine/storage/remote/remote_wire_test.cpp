/*
 * Checks the wire format of remote sessions: how a request is packed, compressed and encrypted
 * into a send buffer, and how the receiving side undoes this and hands out the parameters one by
 * one. Requests and replies share one header layout, so most tests let one wire object pack a
 * message, copy its bytes and feed them to a second object as a reply. Packing runs from BeginPack
 * through the parameters to EndPack; reading runs from BeginUnpack through the parameters in the
 * same order. The damage tests alter finished messages and expect one engine error code for each
 * fault. Error replies, parameter lists, trace records and request names are covered as well.
 */
#include "engine/storage/remote/remote_wire.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/storage/values/data_types.h"
#include "engine/storage/manager/errors/engine_error.h"
#include "engine/storage/manager/engine_manager.h"
#include "engine/storage/os/error_codes.h"
#include "engine/storage/values/field_definition.h"
#include "engine/storage/crypto/md5.h"
#include "engine/storage/database/sessions/session_manager.h"
#include "platform/core/byte_image.h"
#include "platform/core/exceptions.h"

namespace {

using platform::ReadLE;
using platform::WriteLE;
using vorkelen::GetEngineManager;
using vorkelen::TVORKELParameterList;
using vorkelen::TVORKELRemoteWire;
using vorkelen::TVORKELWireOptions;

// Versions travel as whole numbers, with 4.50 as 45000. The compression choice and the contents of
// an error reply depend on this number.
constexpr int64_t kServer450 = 45000;

// The send buffer is larger than the message, so the length comes from the total size at offset
// 16. EndPack must have run first. This works for encrypted messages too, since the first 20 bytes
// stay plain.
std::vector<uint8_t> SentBytes(const TVORKELRemoteWire& Wire) {
    const int32_t total = ReadLE<int32_t>(Wire.GetSendBuffer(), 16);
    return std::vector<uint8_t>(Wire.GetSendBuffer(), Wire.GetSendBuffer() + total);
}

// Puts bytes into the receive buffer as the transport does: the buffer grown
// to hold them, the bytes at its start.
void Receive(TVORKELRemoteWire& Wire, const std::vector<uint8_t>& Bytes) {
    // Shrinking is not allowed here, so a buffer that is already larger keeps its size and just
    // its start is overwritten.
    Wire.ResizeReceiveBuffer(static_cast<int32_t>(Bytes.size()), false);
    std::memcpy(Wire.GetReceiveBuffer(), Bytes.data(), Bytes.size());
}

// The engine error code an action raises; 0 when it raises none.
uint16_t EngineErrorOf(const std::function<void()>& Action) {
    // Exceptions of other types are not caught and fail the calling test, so an unexpected kind of
    // error cannot pass as code 0.
    try {
        Action();
    } catch (const vorkelen::EVORKELEngineError& e) {
        return e.ErrorCode;
    }
    return 0;
}

// A traffic cipher context keyed from a password's digest, freed with the holder.
struct CipherContext {
    void* Data = nullptr;
    int32_t Size = 0;
    explicit CipherContext(const std::string& Password) {
        // The key is the 16-byte MD5 digest of the password, so two holders built from the same
        // password can read each other's messages. The hook fills in the pointer and the size.
        const vorkellb::TMD5Digest digest = vorkellb::MD5DigestOfBuffer(Password.data(), Password.size());
        GetEngineManager().Hooks().CryptoInit(digest.data(), static_cast<int32_t>(digest.size()), Data, Size);
    }
    ~CipherContext() { std::free(Data); }
    // Copying is forbidden because two holders would free the same context.
    CipherContext(const CipherContext&) = delete;
    CipherContext& operator=(const CipherContext&) = delete;
};

// A fixed seed gives the same bytes on each run. The bytes come from bits 16 to 23 of the running
// number, since the low bits of such a generator repeat after few steps.
std::vector<uint8_t> PatternBytes(std::size_t Count, uint32_t Seed = 7) {
    std::vector<uint8_t> bytes(Count);
    uint32_t x = Seed;
    for (auto& b : bytes) {
        x = x * 1103515245u + 12345u;
        b = static_cast<uint8_t>(x >> 16);
    }
    return bytes;
}

std::vector<uint8_t> SignatureBytes() {
    const auto& digest = GetEngineManager().SignatureDigest();
    return std::vector<uint8_t>(digest.data(), digest.data() + digest.size());
}

// ---- Header layout ---------------------------------------------------------------------------

TEST(RemoteWireHeader, RequestWithoutParametersIsHeaderAndFiveFillBytes) {
    // The header takes 27 bytes and messages are rounded up to a multiple of 8. Without parameters
    // (27 + 0 + 7) / 8 * 8 gives 32, which leaves 5 fill bytes.
    TVORKELRemoteWire wire;
    // The code is set before BeginPack here and after it in the next test. Both must reach the
    // header, so BeginPack may not clear it.
    wire.SetRequestCode(vorkelcn::REQUEST_PROCEDURE);
    wire.BeginPack();
    EXPECT_EQ(wire.SendBufferSize(), 65536);
    wire.EndPack({});

    std::vector<uint8_t> expected = SignatureBytes();
    const std::vector<uint8_t> rest = {32, 0, 0, 0,  // total size
                                       0,            // compression byte
                                       0xE3, 0x04,   // request code 1251, low byte first
                                       0, 0, 0, 0,   // parameter area size
                                       0, 0, 0, 0, 0};
    expected.insert(expected.end(), rest.begin(), rest.end());
    EXPECT_EQ(SentBytes(wire), expected);
    EXPECT_EQ(wire.RequestHeader().TotalRequestSize, 32);
    EXPECT_EQ(wire.LastRequestHeader().RequestCode, 1251);
    EXPECT_EQ(wire.LastRequestHeader().RequestParamSize, 0);
}

TEST(RemoteWireHeader, ThreeCharacterStringGivesSevenByteAreaAndFortyBytes) {
    TVORKELRemoteWire wire;
    wire.BeginPack();
    wire.SetRequestCode(vorkelcn::REQUEST_OPENDATADIR);  // set after BeginPack: kept
    // A parameter is a 4-byte length followed by its bytes, so three characters make an area of 7.
    // With the header that is 34, rounded up to 40, which leaves 6 fill bytes.
    wire.PackString("abc");
    wire.EndPack({});

    std::vector<uint8_t> expected = SignatureBytes();
    const std::vector<uint8_t> rest = {40, 0, 0, 0, 0, 60, 0, 7, 0, 0, 0,  // header
                                       3, 0, 0, 0, 'a', 'b', 'c',        // the parameter
                                       0, 0, 0, 0, 0, 0};                // fill
    expected.insert(expected.end(), rest.begin(), rest.end());
    EXPECT_EQ(SentBytes(wire), expected);
}

TEST(RemoteWireHeader, FillBytesOfAnEarlierLongerRequestDoNotTravel) {
    TVORKELRemoteWire wire;
    wire.BeginPack();
    // The long request takes 27 + 4 + 100 = 131 bytes, so it leaves 0xAB at offsets 34 to 39. The
    // short request has its fill there, and unless EndPack clears it, old contents would go out
    // with the new message.
    const std::vector<uint8_t> big(100, 0xAB);
    wire.Pack(big.data(), static_cast<int32_t>(big.size()));
    wire.EndPack({});
    wire.BeginPack();
    wire.PackString("xyz");
    wire.EndPack({});
    const std::vector<uint8_t> sent = SentBytes(wire);
    ASSERT_EQ(sent.size(), 40u);  // 27 + 7 rounded up
    for (std::size_t i = 34; i < sent.size(); ++i) EXPECT_EQ(sent[i], 0) << "fill byte " << i;
}

TEST(RemoteWireHeader, HeaderImagesKeepEveryFieldAtItsOffset) {
    vorkelen::TVORKELReplyHeader reply;
    // Each signature byte is different, so a shifted copy would show. The last one, 0xAF, must
    // land at offset 15.
    for (int i = 0; i < 16; ++i) reply.ReplySignature.Bytes[i] = static_cast<uint8_t>(0xA0 + i);
    reply.TotalReplySize = 0x01020304;
    reply.ReplyCompression = 61;
    reply.ResultCode = 11284;
    reply.ResultSize = -2;
    uint8_t image[27] = {};
    reply.WriteImage(image);
    EXPECT_EQ(image[15], 0xAF);
    EXPECT_EQ(ReadLE<int32_t>(image, 16), 0x01020304);
    EXPECT_EQ(image[20], 61);
    EXPECT_EQ(ReadLE<uint16_t>(image, 21), 11284);
    EXPECT_EQ(ReadLE<int32_t>(image, 23), -2);
    vorkelen::TVORKELRequestHeader request;
    // The reply's image is read back as a request header. That both kinds share their offsets is
    // what lets the tests below use a packed request as a reply.
    request.ReadImage(image);
    EXPECT_EQ(request.RequestSignature, reply.ReplySignature);
    EXPECT_EQ(request.TotalRequestSize, reply.TotalReplySize);
    EXPECT_EQ(request.RequestCompression, 61);
    EXPECT_EQ(request.RequestCode, 11284);
    EXPECT_EQ(request.RequestParamSize, -2);
}

TEST(RemoteWireHeader, SessionKeepsTheHeaderOfItsLastFinishedRequest) {
    vorkelen::TVORKELSessionManager session(&GetEngineManager());
    TVORKELRemoteWire& wire = session.RemoteWire();
    wire.SetRequestCode(vorkelcn::REQUEST_ADDPASSWORD);
    wire.BeginPack();
    wire.PackString("secret");
    wire.EndPack({.Compression = session.Compression(), .RemoteEngineVersion = session.RemoteEngineVersion()});
    // The new code and BeginPack belong to a request still being built. The session's last header
    // must not follow them until EndPack, or it would describe a request that was never finished.
    wire.SetRequestCode(vorkelcn::REQUEST_PING);  // the next request, not finished yet
    wire.BeginPack();
    EXPECT_EQ(session.LastRequestHeader().RequestCode, vorkelcn::REQUEST_ADDPASSWORD);
    // The six characters and their length make an area of 10, and 27 + 10 = 37 is rounded up to
    // 40.
    EXPECT_EQ(session.LastRequestHeader().TotalRequestSize, 40);
    EXPECT_EQ(session.LastRequestHeader().RequestParamSize, 10);
    EXPECT_EQ(session.LastRequestHeader().RequestSignature, GetEngineManager().SignatureDigest());
}

// ---- Compression ---------------------------------------------------------------------------

TEST(RemoteWireCompression, LevelAndByteFollowTheConfiguredLevelAndTheServer) {
    // C is the configured level and L the level used for this area: 0 up to 16 bytes, 1 up to
    // 1024, C above that. When L equals C the byte is C itself, otherwise it is C * 10 + L, so
    // level 6 with an area of 17 gives 61. Servers before 4.11, or a version still unknown, get C
    // whatever the size.
    struct Case {
        uint8_t Configured;
        int64_t ServerVersion;
        int32_t AreaSize;
        uint8_t ExpectedByte;
    };
    const Case cases[] = {
        {6, kServer450, 10, 60},     // small area plain, L != C
        {6, kServer450, 16, 60},
        {6, kServer450, 17, 61},
        {6, kServer450, 500, 61},
        {6, kServer450, 1024, 61},
        {6, kServer450, 1025, 6},
        {6, kServer450, 5000, 6},    // L == C
        {1, kServer450, 500, 1},
        {6, 41000, 10, 6},           // servers before 4.11 get the configured level
        {6, 0, 500, 6},              // no handshake yet
        {0, kServer450, 5000, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "C " << int(c.Configured) << " server " << c.ServerVersion << " area "
                                        << c.AreaSize);
        TVORKELRemoteWire sender;
        sender.SetRequestCode(vorkelcn::REQUEST_EXECUTESTMT);
        sender.BeginPack();
        // The parameter's own length takes 4 bytes of the area, so the value is 4 bytes shorter
        // than the size under test.
        const std::vector<uint8_t> value = PatternBytes(static_cast<std::size_t>(c.AreaSize - 4));
        sender.Pack(value.data(), static_cast<int32_t>(value.size()));
        ASSERT_EQ(sender.RequestHeader().RequestParamSize, c.AreaSize);
        sender.EndPack({.Compression = c.Configured, .RemoteEngineVersion = c.ServerVersion});

        const std::vector<uint8_t> sent = SentBytes(sender);
        EXPECT_EQ(sent[20], c.ExpectedByte);
        EXPECT_EQ(sent.size() % 8, 0u);
        const bool compressed = vorkelen::CompressionLevelOfByte(c.ExpectedByte) != 0;
        // For a plain message the size at offset 23 is that of the parameters themselves. For a
        // compressed one it is the size after compression, so it cannot be compared with the
        // case's number.
        if (!compressed) {
            EXPECT_EQ(ReadLE<int32_t>(sent.data(), 23), c.AreaSize);
        }
        // The rounding uses the area as it travels, after compression, so it must agree with the
        // size written in the header.
        EXPECT_EQ(sent.size(), static_cast<std::size_t>((27 + ReadLE<int32_t>(sent.data(), 23) + 7) / 8 * 8));

        TVORKELRemoteWire receiver;
        Receive(receiver, sent);
        receiver.BeginUnpack(nullptr);
        EXPECT_EQ(receiver.GetResultCode(), vorkelcn::REQUEST_EXECUTESTMT);
        EXPECT_EQ(receiver.ReplyHeader().ResultSize, c.AreaSize);
        // BeginUnpack replaces the sizes by those of the unpacked area, without fill. An area of
        // 10 arrives as a message of 40 bytes and is then reported as 37, both in the header
        // object and in the buffer.
        EXPECT_EQ(receiver.ReplyHeader().TotalReplySize, 27 + c.AreaSize);
        EXPECT_EQ(ReadLE<int32_t>(receiver.GetReceiveBuffer(), 16), 27 + c.AreaSize) << "header written back";
        std::vector<uint8_t> back(value.size());
        EXPECT_EQ(receiver.Unpack(back.data(), static_cast<int32_t>(back.size())), c.AreaSize - 4);
        EXPECT_EQ(back, value);
        // Nothing may be left over: fill bytes do not count as parameter data.
        EXPECT_EQ(receiver.RemainingReplySize(), 0);
    }
}

TEST(RemoteWireCompression, ByteIsReadAsItsLevel) {
    EXPECT_EQ(vorkelen::CompressionLevelOfByte(0), 0);
    EXPECT_EQ(vorkelen::CompressionLevelOfByte(6), 6);
    EXPECT_EQ(vorkelen::CompressionLevelOfByte(9), 9);
    // Bytes from 60 upwards in this list carry two digits, the configured level in the tens and
    // the used level in the units. 61 is therefore read as level 1 and 60 as no compression. 10
    // also reads as level 0.
    EXPECT_EQ(vorkelen::CompressionLevelOfByte(60), 0);
    EXPECT_EQ(vorkelen::CompressionLevelOfByte(61), 1);
    EXPECT_EQ(vorkelen::CompressionLevelOfByte(10), 0);
    EXPECT_EQ(vorkelen::CompressionByte(6, 6), 6);
    EXPECT_EQ(vorkelen::CompressionByte(6, 0), 60);
    // The configured level 9 with used level 1 gives 9 * 10 + 1 = 91.
    EXPECT_EQ(vorkelen::CompressionByte(9, 1), 91);
}

TEST(RemoteWireCompression, LargeReplyGrowsTheReceiveBufferInWholeSteps) {
    TVORKELRemoteWire sender;
    sender.BeginPack();
    const std::vector<uint8_t> value(200000, 'z');  // compresses to a few hundred bytes
    sender.Pack(value.data(), static_cast<int32_t>(value.size()));
    // Header, length and value need 27 + 4 + 200000 = 200031 bytes. Three steps of 65536 give
    // 196608, which is too little, so the buffer takes four, 262144.
    EXPECT_EQ(sender.SendBufferSize(), 262144);
    sender.EndPack({.Compression = 9, .RemoteEngineVersion = kServer450});
    const std::vector<uint8_t> sent = SentBytes(sender);
    ASSERT_LT(sent.size(), 65536u);

    TVORKELRemoteWire receiver;
    Receive(receiver, sent);
    // The compressed message fits into one step. BeginUnpack must then grow the buffer itself,
    // because the inflated area needs the same four steps the sender needed.
    EXPECT_EQ(receiver.ReceiveBufferSize(), 65536);
    receiver.BeginUnpack(nullptr);
    EXPECT_EQ(receiver.ReceiveBufferSize(), 262144);
    std::string back;
    EXPECT_EQ(receiver.UnpackString(back), 200000);
    EXPECT_EQ(back, std::string(200000, 'z'));
    // With shrinking allowed the buffer goes back to one step, and a size of 0 releases it and
    // leaves a null pointer.
    receiver.ResizeReceiveBuffer(65536, true);
    EXPECT_EQ(receiver.ReceiveBufferSize(), 65536);
    receiver.ResizeReceiveBuffer(0, true);
    EXPECT_EQ(receiver.ReceiveBufferSize(), 0);
    EXPECT_EQ(receiver.GetReceiveBuffer(), nullptr);
}

// ---- Encryption ---------------------------------------------------------------------------

TEST(RemoteWireEncryption, FirstTwentyAndLastFourBytesTravelPlainAndTheRestRoundTrips) {
    // Both levels are needed: with 0 the cipher covers the plain parameters, with 6 the compressed
    // ones, so the receiver must decipher before it inflates.
    for (uint8_t level : {uint8_t{0}, uint8_t{6}}) {
        SCOPED_TRACE(testing::Message() << "compression " << int(level));
        // Builds the same request with or without a cipher, so a difference between the two
        // results can come from encryption alone.
        auto build = [&](void* Cipher) {
            auto wire = std::make_unique<TVORKELRemoteWire>();
            wire->SetRequestCode(vorkelcn::REQUEST_LOGIN);
            wire->BeginPack();
            wire->PackString("Admin");
            wire->PackString(std::string(3000, 'p'));
            wire->PackValue<int64_t>(45000);
            wire->EndPack({.Compression = level, .RemoteEngineVersion = kServer450, .CipherData = Cipher});
            return wire;
        };
        CipherContext senderCipher("brindlewisp");
        const std::vector<uint8_t> plain = SentBytes(*build(nullptr));
        const std::vector<uint8_t> sent = SentBytes(*build(senderCipher.Data));
        ASSERT_EQ(sent.size(), plain.size());
        // The signature and the total size stay readable, so a receiver knows how long a message
        // is before it deciphers anything. The compression byte at offset 20 is already covered.
        EXPECT_TRUE(std::equal(sent.begin(), sent.begin() + 20, plain.begin()));
        // The total is a multiple of 8, so the part after byte 20 always leaves 4 bytes over when
        // divided by 8. These travel as they are.
        EXPECT_TRUE(std::equal(sent.end() - 4, sent.end(), plain.end() - 4));
        EXPECT_NE(std::vector<uint8_t>(sent.begin() + 20, sent.end() - 4),
                  std::vector<uint8_t>(plain.begin() + 20, plain.end() - 4));

        // The receiver gets a context of its own from the same password, as the other end of a
        // connection would, and shares no state with the sender's.
        CipherContext receiverCipher("brindlewisp");
        TVORKELRemoteWire receiver;
        Receive(receiver, sent);
        receiver.BeginUnpack(receiverCipher.Data);
        EXPECT_EQ(receiver.GetResultCode(), vorkelcn::REQUEST_LOGIN);
        std::string text;
        receiver.UnpackString(text);
        EXPECT_EQ(text, "Admin");
        receiver.UnpackString(text);
        EXPECT_EQ(text, std::string(3000, 'p'));
        EXPECT_EQ(receiver.UnpackValue<int64_t>(), 45000);
        EXPECT_EQ(receiver.RemainingReplySize(), 0);
    }
}

TEST(RemoteWireEncryption, AMessageReadWithTheWrongKeyIsRefused) {
    CipherContext senderCipher("brindlewisp");
    TVORKELRemoteWire sender;
    sender.SetRequestCode(vorkelcn::REQUEST_LOGIN);
    sender.BeginPack();
    sender.PackString(std::string(3000, 'p'));
    sender.EndPack({.Compression = 6, .RemoteEngineVersion = kServer450, .CipherData = senderCipher.Data});

    CipherContext otherCipher("another password");
    TVORKELRemoteWire receiver;
    Receive(receiver, SentBytes(sender));
    // The deciphered header announces nonsense or the area does not inflate.
    EXPECT_EQ(EngineErrorOf([&] {
                  // Reading the string belongs to the same action, so the test accepts the refusal
                  // from either call and does not depend on which one notices the wrong key.
                  receiver.BeginUnpack(otherCipher.Data);
                  std::string text;
                  receiver.UnpackString(text);
              }),
              vorkelcn::VORKEL_UNCOMPRESS);
}

// ---- Parameters ---------------------------------------------------------------------------

TEST(RemoteWireParameters, EveryKindTravelsAsItsLittleEndianBytes) {
    // One table drives three passes: PackIt writes the value, Bytes is compared with what travels,
    // and UnpacksBack reads it again on the other side.
    struct Case {
        const char* Kind;
        std::function<void(TVORKELRemoteWire&)> PackIt;
        std::vector<uint8_t> Bytes;  // what follows the length on the wire
        std::function<bool(TVORKELRemoteWire&)> UnpacksBack;
    };
    // These bytes are not valid UTF-8. They must travel unchanged, with the length counted in
    // bytes.
    const std::string highBytes = "caf\xE9\xFF";
    // The explicit length keeps the part after the zero; without it the text would end at "a".
    const std::string withZero("a\0b", 3);
    const std::vector<Case> cases = {
        {"Boolean true", [](auto& w) { w.PackBoolean(true); }, {1}, [](auto& w) { return w.UnpackBoolean(); }},
        {"Boolean false", [](auto& w) { w.PackBoolean(false); }, {0}, [](auto& w) { return !w.UnpackBoolean(); }},
        {"unsigned 8-bit", [](auto& w) { w.template PackValue<uint8_t>(200); }, {200},
         [](auto& w) { return w.template UnpackValue<uint8_t>() == 200; }},
        {"unsigned 16-bit", [](auto& w) { w.template PackValue<uint16_t>(0xBEEF); }, {0xEF, 0xBE},
         [](auto& w) { return w.template UnpackValue<uint16_t>() == 0xBEEF; }},
        {"signed 32-bit", [](auto& w) { w.template PackValue<int32_t>(-2); }, {0xFE, 0xFF, 0xFF, 0xFF},
         [](auto& w) { return w.template UnpackValue<int32_t>() == -2; }},
        {"64-bit integer", [](auto& w) { w.template PackValue<int64_t>(0x0102030405060708); },
         {8, 7, 6, 5, 4, 3, 2, 1}, [](auto& w) { return w.template UnpackValue<int64_t>() == 0x0102030405060708; }},
        {"engine version 4.50", [](auto& w) { w.template PackValue<int64_t>(45000); },
         {0xC8, 0xAF, 0, 0, 0, 0, 0, 0}, [](auto& w) { return w.template UnpackValue<int64_t>() == 45000; }},
        {"double", [](auto& w) { w.template PackValue<double>(1.0); }, {0, 0, 0, 0, 0, 0, 0xF0, 0x3F},
         [](auto& w) { return w.template UnpackValue<double>() == 1.0; }},
        {"date-time", [](auto& w) { w.template PackValue<double>(-0.5); }, {0, 0, 0, 0, 0, 0, 0xE0, 0xBF},
         [](auto& w) { return w.template UnpackValue<double>() == -0.5; }},
        {"empty string", [](auto& w) { w.PackString(""); }, {},
         [](auto& w) {
             // The variable starts with old text, so an empty parameter has to clear it and not
             // merely report a length of 0.
             std::string s = "old";
             return w.UnpackString(s) == 0 && s.empty();
         }},
        {"string of 8-bit characters", [&](auto& w) { w.PackString(highBytes); }, {'c', 'a', 'f', 0xE9, 0xFF},
         [&](auto& w) {
             std::string s;
             return w.UnpackString(s) == 5 && s == highBytes;
         }},
        {"string with a zero inside", [&](auto& w) { w.PackString(withZero); }, {'a', 0, 'b'},
         [&](auto& w) {
             std::string s;
             return w.UnpackString(s) == 3 && s == withZero;
         }},
        {"raw bytes, skipped", [](auto& w) { const uint8_t b[4] = {9, 8, 7, 6}; w.Pack(b, 4); }, {9, 8, 7, 6},
         [](auto& w) { return w.SkipUnpack() == 4; }},
        {"raw bytes", [](auto& w) { const uint8_t b[3] = {1, 2, 3}; w.Pack(b, 3); }, {1, 2, 3},
         [](auto& w) {
             // The room may be larger than the parameter. Three bytes are written, the count
             // returned is 3, and the rest of the array stays as it was.
             uint8_t b[8] = {};
             return w.Unpack(b, sizeof b) == 3 && b[0] == 1 && b[2] == 3 && b[3] == 0;
         }},
    };
    // All values go into a single request, so one that packs or reads a byte too many would also
    // upset those after it.
    TVORKELRemoteWire sender;
    sender.SetRequestCode(vorkelcn::REQUEST_SESSIONPARAMS);
    sender.BeginPack();
    std::vector<int32_t> positions;
    for (const Case& c : cases) {
        // The position is taken before packing, so it points at the parameter's length, with the
        // value 4 bytes further on.
        positions.push_back(sender.PackPos());
        c.PackIt(sender);
    }
    // Default options mean no compression and no cipher. The recorded positions are valid in the
    // sent bytes for that reason.
    sender.EndPack({});
    const std::vector<uint8_t> sent = SentBytes(sender);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].Kind);
        const auto at = static_cast<std::size_t>(positions[i]);
        EXPECT_EQ(ReadLE<int32_t>(sent.data(), at), static_cast<int32_t>(cases[i].Bytes.size()));
        EXPECT_EQ(std::vector<uint8_t>(sent.begin() + at + 4, sent.begin() + at + 4 + cases[i].Bytes.size()),
                  cases[i].Bytes);
    }
    TVORKELRemoteWire receiver;
    Receive(receiver, sent);
    receiver.BeginUnpack(nullptr);
    // Parameters carry no name or type on the wire, so the reader must ask for them in the order
    // they were packed.
    for (const Case& c : cases) EXPECT_TRUE(c.UnpacksBack(receiver)) << c.Kind;
    EXPECT_EQ(receiver.RemainingReplySize(), 0);
}

// ---- Parameter lists ---------------------------------------------------------------------

std::unique_ptr<vorkelcn::TVORKELFieldDefinition> Definition(const std::string& Name, uint8_t DataType,
                                                             uint16_t DataSize, uint16_t Offset) {
    // Sets just the four fields these tests depend on and leaves the others as the constructor
    // made them.
    auto d = std::make_unique<vorkelcn::TVORKELFieldDefinition>();
    d->FieldName = Name;
    d->DataType = DataType;
    d->DataSize = DataSize;
    d->Offset = Offset;
    return d;
}

TEST(RemoteWireParameterList, EntriesAndBlobBlocksRoundTripIntoAFreshLayout) {
    // The sender's layout is its own: offsets out of order, room between.
    TVORKELParameterList sent;
    sent.Count = 4;
    // An entry takes one flag byte plus its data size. For a BLOB the 8 data bytes are a length
    // and the index of its block in the list's separate blocks.
    sent.Definitions.push_back(Definition("Name", vorkelcn::dtString, 11, 100));
    sent.Definitions.push_back(Definition("Picture", vorkelcn::dtBlob, 8, 40));
    sent.Definitions.push_back(Definition("Amount", vorkelcn::dtInteger, 4, 0));
    sent.Definitions.push_back(Definition("Notes", vorkelcn::dtBlob, 8, 60));
    // The filler between the entries is not zero, so a gap sent along or copied by mistake would
    // show up.
    sent.Values.assign(200, 0xEE);
    sent.Values[100] = 1;
    std::memcpy(&sent.Values[101], "Smith\0\0\0\0\0\0", 11);
    // The flag is at 40, the length at 41 and the block index at 45, so this BLOB announces 6
    // bytes in block 1.
    sent.Values[40] = 1;
    WriteLE<int32_t>(sent.Values.data(), 41, 6);
    WriteLE<uint32_t>(sent.Values.data(), 45, 1);  // the second block
    sent.Values[0] = 1;
    WriteLE<int32_t>(sent.Values.data(), 1, -77);
    sent.Values[60] = 0;  // NULL BLOB
    WriteLE<int32_t>(sent.Values.data(), 61, 0);
    WriteLE<uint32_t>(sent.Values.data(), 65, 0);
    // The first block belongs to no entry, and the second holds 7 bytes where 6 are announced.
    // Neither the unused block nor the extra '+' may reach the receiver.
    sent.BlobBlocks = {{}, {'p', 'i', 'x', 'e', 'l', 's', '+'}};

    TVORKELRemoteWire sender;
    sender.SetRequestCode(vorkelcn::REQUEST_EXECUTESTMT);
    sender.BeginPack();
    sender.PackParameters(sent);
    sender.EndPack({.Compression = 3, .RemoteEngineVersion = kServer450});

    TVORKELRemoteWire receiver;
    Receive(receiver, SentBytes(sender));
    receiver.BeginUnpack(nullptr);
    // Parameter 1 is the count, 2 to 5 the 768-byte definitions.
    TVORKELParameterList got;
    // Values from earlier use must be replaced, not added to.
    got.Values = {1, 2, 3};
    receiver.UnpackParameters(got);
    EXPECT_EQ(receiver.RemainingReplySize(), 0);

    ASSERT_EQ(got.Count, 4);
    ASSERT_EQ(got.Definitions.size(), 4u);
    // The receiver packs the entries without gaps, in the order of their definitions: 0, then 0 +
    // 1 + 11 = 12, 12 + 1 + 8 = 21, and 21 + 1 + 4 = 26. The last entry ends at 26 + 1 + 8 = 35,
    // the size checked below.
    const uint16_t offsets[] = {0, 12, 21, 26};
    const uint16_t sizes[] = {11, 8, 4, 8};
    const char* names[] = {"Name", "Picture", "Amount", "Notes"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(got.Definitions[i]->FieldName, names[i]);
        EXPECT_EQ(got.Definitions[i]->Offset, offsets[i]) << names[i];
        EXPECT_EQ(got.Definitions[i]->DataSize, sizes[i]) << names[i];
    }
    ASSERT_EQ(got.Values.size(), 35u);
    EXPECT_EQ(got.Values[0], 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&got.Values[1])), "Smith");
    EXPECT_EQ(got.Values[12], 1);
    EXPECT_EQ(ReadLE<int32_t>(got.Values.data(), 13), 6);
    // Blocks are numbered anew as they arrive, so the sender's index 1 becomes 0. Keeping the old
    // number would point at the block of another entry.
    EXPECT_EQ(ReadLE<uint32_t>(got.Values.data(), 17), 0u) << "the receiver's own block index";
    EXPECT_EQ(got.Values[21], 1);
    EXPECT_EQ(ReadLE<int32_t>(got.Values.data(), 22), -77);
    EXPECT_EQ(got.Values[26], 0);
    EXPECT_EQ(ReadLE<int32_t>(got.Values.data(), 27), 0);
    // A NULL BLOB still gets a block of its own, an empty one, so the two BLOB entries have the
    // indexes 0 and 1.
    EXPECT_EQ(ReadLE<uint32_t>(got.Values.data(), 31), 1u);
    ASSERT_EQ(got.BlobBlocks.size(), 2u);
    EXPECT_EQ(got.BlobBlocks[0], (std::vector<uint8_t>{'p', 'i', 'x', 'e', 'l', 's'})) << "only the announced length";
    EXPECT_TRUE(got.BlobBlocks[1].empty());
}

TEST(RemoteWireParameterList, EmptyListGivesCountZeroAndNoValueBuffer) {
    TVORKELRemoteWire sender;
    sender.BeginPack();
    sender.PackParameters(TVORKELParameterList{});
    sender.EndPack({});
    // The count is a 16-bit value, which with its length makes 4 + 2 = 6 bytes. Nothing else is
    // sent for an empty list.
    EXPECT_EQ(sender.RequestHeader().RequestParamSize, 6);

    TVORKELRemoteWire receiver;
    Receive(receiver, SentBytes(sender));
    receiver.BeginUnpack(nullptr);
    TVORKELParameterList got;
    receiver.UnpackParameters(got);
    EXPECT_EQ(got.Count, 0);
    EXPECT_TRUE(got.Definitions.empty());
    EXPECT_TRUE(got.Values.empty());
    EXPECT_TRUE(got.BlobBlocks.empty());
}

// The value buffer has 32 bytes and there is one block of 4 bytes. An integer at offset 30 would
// need 1 + 4 bytes and end at 35. The BLOB cases name block 5, want 9 bytes out of 4, or give a
// length of -1.
TEST(RemoteWireParameterList, AnEntryOutsideItsBuffersIsRefusedBeforeAnythingIsPacked) {
    struct Case {
        const char* What;
        uint8_t DataType;
        uint16_t Offset;
        int32_t BlobLength;
        uint32_t BlobIndex;
    };
    const Case cases[] = {
        {"value beyond the buffer", vorkelcn::dtInteger, 30, 0, 0},
        {"BLOB without its block", vorkelcn::dtBlob, 0, 3, 5},
        {"BLOB longer than its block", vorkelcn::dtBlob, 0, 9, 0},
        {"BLOB of negative length", vorkelcn::dtBlob, 0, -1, 0},
    };
    for (const Case& c : cases) {
        TVORKELParameterList list;
        list.Count = 1;
        list.Definitions.push_back(Definition("P", c.DataType, c.DataType == vorkelcn::dtBlob ? 8 : 4, c.Offset));
        list.Values.assign(32, 0);
        // Length and index go to the places a BLOB at offset 0 uses. In the integer case both are
        // 0 and change nothing in the zeroed buffer.
        WriteLE<int32_t>(list.Values.data(), 1, c.BlobLength);
        WriteLE<uint32_t>(list.Values.data(), 5, c.BlobIndex);
        list.BlobBlocks = {std::vector<uint8_t>(4, 1)};
        TVORKELRemoteWire wire;
        wire.BeginPack();
        EXPECT_THROW(wire.PackParameters(list), platform::Exception) << c.What;
        // The area is still empty after the refusal, so the checks run before the count is packed.
        // Otherwise a caller that goes on after the exception would send half a list.
        EXPECT_EQ(wire.RequestHeader().RequestParamSize, 0) << c.What;
    }
}

// ---- Errors in replies ---------------------------------------------------------------------

std::vector<uint8_t> ErrorReply(uint16_t Code, const std::vector<std::string>& Strings, bool WithLineAndColumn) {
    // Packs the reply with an ordinary wire object, the result code taking the place of the
    // request code. The strings come first, then line and column when asked for.
    TVORKELRemoteWire server;
    server.SetRequestCode(Code);
    server.BeginPack();
    for (const std::string& s : Strings) server.PackString(s);
    if (WithLineAndColumn) {
        server.PackValue<int32_t>(3);
        server.PackValue<int32_t>(17);
    }
    server.EndPack({});
    return SentBytes(server);
}

TEST(RemoteWireErrors, ErrorReplyRaisesTheServersCodeWithItsContext) {
    // The order is fixed, as the strings carry no names: user, database, table, field, index,
    // message, procedure, event.
    const std::vector<std::string> context = {"Admin", "Sales", "Orders", "Total", "ByDate",
                                              "disk full", "Archive", "Nightly"};
    struct Case {
        int64_t ServerVersion;
        int32_t Line;
        int32_t Column;
    };
    // Servers from 4.09 on send line and column after the strings, and 40900 checks that border.
    // For 40800 both must come back as 0.
    for (const Case& c : {Case{kServer450, 3, 17}, Case{40900, 3, 17}, Case{40800, 0, 0}}) {
        SCOPED_TRACE(testing::Message() << "server " << c.ServerVersion);
        TVORKELRemoteWire client;
        // The reply has line and column exactly when the version passed below promises them. A
        // client that looked for them in the shorter reply would run past its end and report
        // damage instead of the server's error.
        Receive(client, ErrorReply(vorkelcn::VORKEL_REMOTENODB, context, c.ServerVersion >= 40900));
        client.BeginUnpack(nullptr);
        try {
            // The host name is not part of the reply. It comes from the caller and ends up in the
            // error's remote name and in its text.
            client.CheckForException(c.ServerVersion, "dbhost");
            ADD_FAILURE() << "no error raised";
        } catch (const vorkelen::EVORKELEngineError& e) {
            EXPECT_EQ(e.ErrorCode, vorkelcn::VORKEL_REMOTENODB);
            EXPECT_STREQ(e.what(),
                         "VORKEL Engine Error # 11294 The database 'Sales' does not exist on the database server at "
                         "'dbhost'");
            EXPECT_EQ(e.ErrorRemoteName, "dbhost");
            EXPECT_EQ(e.ErrorUserName, "Admin");
            EXPECT_EQ(e.ErrorDatabaseName, "Sales");
            EXPECT_EQ(e.ErrorTableName, "Orders");
            EXPECT_EQ(e.ErrorFieldName, "Total");
            EXPECT_EQ(e.ErrorIndexName, "ByDate");
            EXPECT_EQ(e.ErrorMessage, "disk full");
            EXPECT_EQ(e.ErrorProcedureName, "Archive");
            EXPECT_EQ(e.ErrorEventName, "Nightly");
            EXPECT_EQ(e.ErrorLine, c.Line);
            EXPECT_EQ(e.ErrorColumn, c.Column);
        }
        // Raising the error also records it in the engine manager. This wire was made without a
        // session, and the recorded session number is 0.
        EXPECT_EQ(GetEngineManager().LastErrorNumber(), vorkelcn::VORKEL_REMOTENODB);
        EXPECT_EQ(GetEngineManager().LastErrorSessionID(), 0);
    }
}

TEST(RemoteWireErrors, SuccessfulReplyRaisesNothing) {
    TVORKELRemoteWire client;
    Receive(client, ErrorReply(0, {"first result"}, false));
    client.BeginUnpack(nullptr);
    // With result code 0 the check must leave the parameters alone, because the first of them is
    // the result the caller reads next.
    EXPECT_NO_THROW(client.CheckForException(kServer450, "dbhost"));
    std::string s;
    client.UnpackString(s);
    EXPECT_EQ(s, "first result");
}

TEST(RemoteWireErrors, ErrorReplyCutShortRaisesTheDamageNotACrash) {
    TVORKELRemoteWire client;
    // Three of the eight strings are there, so reading the context fails at the fourth. The caller
    // then gets the damage code and not the server's, which would come with incomplete context.
    Receive(client, ErrorReply(vorkelcn::VORKEL_REMOTENODB, {"Admin", "Sales", "Orders"}, false));
    client.BeginUnpack(nullptr);
    EXPECT_EQ(EngineErrorOf([&] { client.CheckForException(kServer450, "dbhost"); }), vorkelcn::VORKEL_UNCOMPRESS);
}

// ---- Damaged and truncated replies ------------------------------------------------------------

// A plain reply with three parameters: a string "hello", a signed 32-bit 42
// and four bytes. Offsets: 27 (length 5), 36 (length 4), 44 (length 4); 52 is its end.
std::vector<uint8_t> GoodReply() {
    // The area takes 9 + 8 + 8 = 25 bytes, so the data ends at 52 and the message at 56. The last
    // 4 bytes are fill, and a damaged length must not reach into them.
    TVORKELRemoteWire server;
    server.BeginPack();
    server.PackString("hello");
    server.PackValue<int32_t>(42);
    const uint8_t raw[4] = {1, 2, 3, 4};
    server.Pack(raw, 4);
    server.EndPack({});
    return SentBytes(server);
}

TEST(RemoteWireDamage, DamagedRepliesAreRefusedWithoutReadingPastThem) {
    struct Case {
        const char* What;
        std::function<void(std::vector<uint8_t>&)> Damage;
        std::function<void(TVORKELRemoteWire&)> Read;
    };
    // Reads the three parameters in order. Damage to an early length stops it there; damage to the
    // last one lets the first two through.
    auto readAll = [](TVORKELRemoteWire& w) {
        std::string s;
        w.UnpackString(s);
        EXPECT_EQ(w.UnpackValue<int32_t>(), 42);
        uint8_t b[4];
        w.Unpack(b, 4);
    };
    // Limits are those of the announced area, not of the received bytes. A last length of 5 ends
    // at 48 + 5 = 53, past 52 though still inside the 56 bytes. An area of 20 ends at 47, in the
    // middle of the third length. An area of 30 would end at 57, one byte beyond the message.
    const std::vector<Case> cases = {
        {"last parameter announces more than remains", [](auto& m) { WriteLE<int32_t>(m.data(), 44, 5); }, readAll},
        {"last parameter announces a huge length", [](auto& m) { WriteLE<int32_t>(m.data(), 44, 0x7FFFFFF0); },
         readAll},
        {"negative parameter length", [](auto& m) { WriteLE<int32_t>(m.data(), 27, -1); }, readAll},
        {"string longer than the reply", [](auto& m) { WriteLE<int32_t>(m.data(), 27, 1000000); }, readAll},
        {"reading beyond the last parameter", [](auto&) {},
         [&](TVORKELRemoteWire& w) {
             readAll(w);
             // All parameters have been taken by now, so a further read has to be refused even
             // though fill bytes follow.
             w.SkipUnpack();
         }},
        {"area smaller than its parameters", [](auto& m) { WriteLE<int32_t>(m.data(), 23, 20); }, readAll},
        {"area size larger than the message", [](auto& m) { WriteLE<int32_t>(m.data(), 23, 30); }, {}},
        {"negative area size", [](auto& m) { WriteLE<int32_t>(m.data(), 23, -8); }, {}},
        {"total size below the header", [](auto& m) { WriteLE<int32_t>(m.data(), 16, 26); }, {}},
        {"negative total size", [](auto& m) { WriteLE<int32_t>(m.data(), 16, -56); }, {}},
        {"total size beyond the received bytes", [](auto& m) { WriteLE<int32_t>(m.data(), 16, 0x7FFFFFF8); }, {}},
        {"compressed area that does not inflate", [](auto& m) { m[20] = 61; }, {}},
        {"value wider than its variable", [](auto&) {},
         [](TVORKELRemoteWire& w) {
             std::string s;
             w.UnpackString(s);
             // The parameter holds 4 bytes. A typed read wants exactly its own width, so both this
             // 2-byte read and the 8-byte read of the next case are refused.
             w.UnpackValue<uint16_t>();
         }},
        {"value narrower than its variable", [](auto&) {},
         [](TVORKELRemoteWire& w) {
             std::string s;
             w.UnpackString(s);
             w.UnpackValue<int64_t>();
         }},
        {"parameter larger than the room given", [](auto&) {},
         [](TVORKELRemoteWire& w) {
             char small[4];
             // The string has 5 bytes and the array 4. It is refused as a whole, not cut to fit.
             w.Unpack(small, sizeof small);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        std::vector<uint8_t> message = GoodReply();
        // The offsets in the table depend on this layout, so a change in the good reply stops the
        // test here first.
        ASSERT_EQ(message.size(), 56u);
        c.Damage(message);
        TVORKELRemoteWire client;
        Receive(client, message);
        EXPECT_EQ(EngineErrorOf([&] {
                      client.BeginUnpack(nullptr);
                      // A case without a reader must already fail in BeginUnpack, since header
                      // damage is found before any parameter is asked for.
                      if (c.Read) c.Read(client);
                  }),
                  vorkelcn::VORKEL_UNCOMPRESS);
        EXPECT_STREQ(GetEngineManager().GetErrorString(vorkelcn::VORKEL_UNCOMPRESS).c_str(),
                     "Error uncompressing data");
    }
}

TEST(RemoteWireDamage, NothingIsReadBeforeAReplyArrives) {
    TVORKELRemoteWire client;
    // A new wire has no receive buffer yet. Starting to read and skipping a parameter must both
    // notice this before they touch the buffer.
    EXPECT_EQ(EngineErrorOf([&] { client.BeginUnpack(nullptr); }), vorkelcn::VORKEL_UNCOMPRESS);
    EXPECT_EQ(EngineErrorOf([&] { client.SkipUnpack(); }), vorkelcn::VORKEL_UNCOMPRESS);
}

TEST(RemoteWireDamage, RefusedParameterLeavesTheReadPositionForAnotherTry) {
    TVORKELRemoteWire client;
    Receive(client, GoodReply());
    client.BeginUnpack(nullptr);
    char small[2];
    EXPECT_EQ(EngineErrorOf([&] { client.Unpack(small, sizeof small); }), vorkelcn::VORKEL_UNCOMPRESS);
    // The position is still at the length of the first parameter, not behind it. The next call can
    // therefore read the same parameter again with enough room.
    EXPECT_EQ(client.UnpackPos(), 27);
    std::string s;
    EXPECT_EQ(client.UnpackString(s), 5);
    EXPECT_EQ(s, "hello");
}

// A list whose count and definitions are real and whose values are damaged.
std::vector<uint8_t> ListReply(const std::function<void(TVORKELRemoteWire&)>& AfterDefinitions,
                               const std::vector<uint8_t>& BlobFirstPart, uint16_t Count = 1) {
    TVORKELRemoteWire server;
    server.BeginPack();
    // The count is written as given, but one definition follows whatever it says. That is how a
    // list can claim more entries than it has.
    server.PackValue<uint16_t>(Count);
    std::array<uint8_t, vorkelcn::FieldDefinitionSize> image{};
    auto blob = Definition("B", vorkelcn::dtBlob, 8, 0);
    blob->WriteImage(image.data());
    server.Pack(image.data(), static_cast<int32_t>(image.size()));
    // An empty first part is left out altogether and not packed as a parameter of length 0.
    if (!BlobFirstPart.empty()) server.Pack(BlobFirstPart.data(), static_cast<int32_t>(BlobFirstPart.size()));
    AfterDefinitions(server);
    server.EndPack({});
    return SentBytes(server);
}

TEST(RemoteWireDamage, DamagedParameterListsAreRefusedWithoutUnboundedMemory) {
    // A BLOB's first part has 9 bytes: the flag, then a length at 1 and an index at 5. This one
    // announces 2147483647 bytes while three follow, and it must be refused on what the reply
    // contains, before memory of that size is asked for.
    std::vector<uint8_t> hugeBlob(9, 0);
    hugeBlob[0] = 1;
    WriteLE<int32_t>(hugeBlob.data(), 1, 0x7FFFFFFF);
    std::vector<uint8_t> negativeBlob(9, 0);
    WriteLE<int32_t>(negativeBlob.data(), 1, -5);
    // The announced length must be met exactly, so a block of 3 bytes and one of 7 are both
    // refused against this 6.
    std::vector<uint8_t> sixBytes(9, 0);
    WriteLE<int32_t>(sixBytes.data(), 1, 6);
    // 14 bytes do not fit the 9 an entry of this kind has in the value buffer.
    std::vector<uint8_t> oversizedFirstPart(14, 0);
    struct Case {
        const char* What;
        std::vector<uint8_t> Message;
    };
    const Case cases[] = {
        {"BLOB announcing 2 GB", ListReply([](auto& w) { w.PackString("abc"); }, hugeBlob)},
        {"BLOB of negative length", ListReply([](auto& w) { w.PackString("abc"); }, negativeBlob)},
        {"BLOB block shorter than announced", ListReply([](auto& w) { w.PackString("abc"); }, sixBytes)},
        {"BLOB block longer than announced", ListReply([](auto& w) { w.PackString("abcdefg"); }, sixBytes)},
        {"BLOB block missing", ListReply([](auto&) {}, sixBytes)},
        {"BLOB first part too large", ListReply([](auto& w) { w.PackString("abc"); }, oversizedFirstPart)},
        {"count beyond the definitions", ListReply([](auto&) {}, {}, 65535)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        TVORKELRemoteWire client;
        Receive(client, c.Message);
        client.BeginUnpack(nullptr);
        TVORKELParameterList list;
        // The list starts with contents of its own, so the checks below can show that a failed
        // call changes nothing. A result has to be complete before it replaces what the caller
        // has.
        list.Values = {7};
        EXPECT_EQ(EngineErrorOf([&] { client.UnpackParameters(list); }), vorkelcn::VORKEL_UNCOMPRESS);
        EXPECT_EQ(list.Values, std::vector<uint8_t>{7}) << "the caller's list is left as it was";
        EXPECT_EQ(list.Count, 0);
    }
}

TEST(RemoteWireDamage, ListNeedingOffsetsBeyondSixteenBitsIsRefused) {
    // 40 string entries of 4,000 bytes need offsets beyond what a
    // definition's 16-bit offset holds; wrapped offsets would overlap.
    TVORKELRemoteWire server;
    server.BeginPack();
    // All 40 definitions and values are present and whole, so the refusal can come from the
    // offsets alone. Entry 18 would start at 17 * 4001 = 68017, above 65535, and cut to 16 bits
    // that is 2481, inside the first entry.
    server.PackValue<uint16_t>(40);
    std::array<uint8_t, vorkelcn::FieldDefinitionSize> image{};
    auto big = Definition("S", vorkelcn::dtString, 4000, 0);
    big->WriteImage(image.data());
    for (int i = 0; i < 40; ++i) server.Pack(image.data(), static_cast<int32_t>(image.size()));
    // One flag byte and 4000 bytes of data, the full size of such an entry.
    const std::vector<uint8_t> value(4001, 'v');
    for (int i = 0; i < 40; ++i) server.Pack(value.data(), static_cast<int32_t>(value.size()));
    server.EndPack({});
    TVORKELRemoteWire client;
    Receive(client, SentBytes(server));
    client.BeginUnpack(nullptr);
    TVORKELParameterList list;
    EXPECT_EQ(EngineErrorOf([&] { client.UnpackParameters(list); }), vorkelcn::VORKEL_UNCOMPRESS);
}

// ---- Trace records -------------------------------------------------------------------------

TEST(RemoteWireTrace, RecordImageHasEveryFieldAtItsPlace) {
    vorkelen::TVORKELTraceRecord record;
    record.DateTime = 2.5;
    record.EventType = vorkelen::teRequest;
    record.ElapsedTime = 0x01020304;
    record.RemoteEncryption = true;
    record.RemoteCompression = 6;
    record.RemoteHost = std::string(300, 'h');  // cut to 255
    record.RemoteAddress = "127.0.0.1";
    record.RemotePort = 12005;
    record.RemoteService = "";
    record.RemoteUser = "Admin";
    record.RemoteRequestSize = 40;
    vorkelen::TVORKELRequestHeader request;
    request.RequestCode = vorkelcn::REQUEST_OPENDATADIR;
    request.TotalRequestSize = 40;
    // SetRequest is given just a code and a size and finds the name itself. SetReply does the same
    // for the result code.
    record.SetRequest(request);
    vorkelen::TVORKELReplyHeader reply;
    reply.ResultCode = vorkelcn::VORKEL_REMOTECOMMLOST;
    reply.TotalReplySize = 48;
    record.SetReply(reply);
    EXPECT_EQ(record.RemoteRequestName, "REQUEST_OPENDATADIR");
    EXPECT_EQ(record.RemoteReplyResultName, "VORKEL_REMOTECOMMLOST");

    // The image starts out non-zero, so a field that was not written cannot pass as 0. This
    // matters for the empty service name, whose length byte must really be set.
    std::vector<uint8_t> image(vorkelen::TraceRecordSize, 0xCC);
    record.WriteImage(image.data());
    EXPECT_EQ(ReadLE<double>(image.data(), 0), 2.5);
    EXPECT_EQ(image[8], 3);
    EXPECT_EQ(ReadLE<uint32_t>(image.data(), 9), 0x01020304u);
    EXPECT_EQ(image[13], 1);
    EXPECT_EQ(image[14], 6);
    // Text has a fixed place of 256 bytes, a length byte and up to 255 characters. The host starts
    // at 15 and its last character is at 270, so the address starts at 271.
    EXPECT_EQ(image[15], 255);
    EXPECT_EQ(image[15 + 255], 'h');
    EXPECT_EQ(image[271], 9);
    // The later offsets follow by adding up: 271 + 256 = 527 for the port, 4 more for the service
    // at 531, then 787 for the user and 1043 for the request code.
    EXPECT_EQ(ReadLE<int32_t>(image.data(), 527), 12005);
    EXPECT_EQ(image[531], 0);
    EXPECT_EQ(image[787], 5);
    EXPECT_EQ(ReadLE<uint16_t>(image.data(), 1043), 60);
    EXPECT_EQ(image[1045], std::string("REQUEST_OPENDATADIR").size());
    EXPECT_EQ(ReadLE<int32_t>(image.data(), 1301), 40);
    EXPECT_EQ(ReadLE<uint16_t>(image.data(), 1305), 11276);
    EXPECT_EQ(ReadLE<int32_t>(image.data(), 1563), 48);

    vorkelen::TVORKELTraceRecord back;
    back.ReadImage(image.data());
    // The host comes back with 255 characters, since the cut made while writing cannot be undone.
    // The other texts were short enough to return whole.
    EXPECT_EQ(back.RemoteHost, std::string(255, 'h'));
    EXPECT_EQ(back.RemoteAddress, "127.0.0.1");
    EXPECT_EQ(back.RemoteUser, "Admin");
    EXPECT_EQ(back.RemoteRequestID, 60);
    EXPECT_EQ(back.RemoteRequestName, "REQUEST_OPENDATADIR");
    EXPECT_EQ(back.RemoteReplyResultName, "VORKEL_REMOTECOMMLOST");
    EXPECT_EQ(back.RemoteReplySize, 48);
    EXPECT_TRUE(back.RemoteEncryption);
}

// ---- Request codes -------------------------------------------------------------------------

TEST(RemoteWireRequestCodes, EveryCodeHasItsNameAndOtherValuesNone) {
    // The codes are part of the protocol, so the table spells out numbers and names and does not
    // use the engine's constants. A constant changed by mistake would otherwise change the
    // expectation with it.
    struct Case {
        uint16_t Code;
        const char* Name;
    };
    const Case cases[] = {
    {0, "REQUEST_CONNECTPARAMS"},
    {1, "REQUEST_PING"},
    {10, "REQUEST_RECONNECT"},
    {20, "REQUEST_LOGIN"},
    {30, "REQUEST_LOGOUT"},
    {40, "REQUEST_SESSIONPARAMS"},
    {41, "REQUEST_DELALLMEMTABLES"},
    {50, "REQUEST_GETTABLENAMES"},
    {60, "REQUEST_OPENDATADIR"},
    {70, "REQUEST_CLOSEDATADIR"},
    {80, "REQUEST_ADDPASSWORD"},
    {90, "REQUEST_DELPASSWORD"},
    {100, "REQUEST_DELALLPASSWORDS"},
    {110, "REQUEST_STARTTRANS"},
    {120, "REQUEST_COMMITTRANS"},
    {130, "REQUEST_ROLLBACKTRANS"},
    {131, "REQUEST_BACKUP"},
    {132, "REQUEST_BACKUPINFO"},
    {133, "REQUEST_RESTORE"},
    {140, "REQUEST_CREATECURSOR"},
    {150, "REQUEST_OPENCURSOR"},
    {160, "REQUEST_CLOSECURSOR"},
    {170, "REQUEST_FREECURSOR"},
    {180, "REQUEST_SETINDEXNAME"},
    {190, "REQUEST_SETTOBEGIN"},
    {200, "REQUEST_SETTOEND"},
    {210, "REQUEST_SETTORECNO"},
    {220, "REQUEST_SETTOCURSOR"},
    {230, "REQUEST_GETCURRECORD"},
    {240, "REQUEST_CLONECURRECORD"},
    {250, "REQUEST_GETNEXTRECORD"},
    {260, "REQUEST_GETPRIORRECORD"},
    {270, "REQUEST_APPENDRECORD"},
    {280, "REQUEST_MODIFYRECORD"},
    {290, "REQUEST_DELETERECORD"},
    {300, "REQUEST_CANCELRECORD"},
    {310, "REQUEST_FLUSHBUFFERS"},
    {320, "REQUEST_FLUSHOSBUFFERS"},
    {330, "REQUEST_REFRESH"},
    {340, "REQUEST_SETTOBOOKMARK"},
    {350, "REQUEST_FIND"},
    {360, "REQUEST_LOCATE"},
    {370, "REQUEST_SETRANGE"},
    {380, "REQUEST_RESETRANGE"},
    {390, "REQUEST_LOCKTABLE"},
    {400, "REQUEST_UNLOCKTABLE"},
    {410, "REQUEST_UNLOCKRECORD"},
    {420, "REQUEST_LOCKSEMAPHORE"},
    {430, "REQUEST_UNLOCKSEMAPHORE"},
    {440, "REQUEST_GETDATAHEADER"},
    {450, "REQUEST_TABLEEXISTS"},
    {451, "REQUEST_TABLESIZE"},
    {470, "REQUEST_CREATETABLE"},
    {480, "REQUEST_ALTERTABLE"},
    {490, "REQUEST_REPAIRTABLE"},
    {500, "REQUEST_UPGRADETABLE"},
    {510, "REQUEST_EMPTYTABLE"},
    {520, "REQUEST_DELETETABLE"},
    {530, "REQUEST_RENAMETABLE"},
    {540, "REQUEST_OPTIMIZETABLE"},
    {550, "REQUEST_COPYTABLE"},
    {560, "REQUEST_IMPORTTABLE"},
    {570, "REQUEST_EXPORTTABLE"},
    {580, "REQUEST_LOADFROMSTREAM"},
    {590, "REQUEST_SAVETOSTREAM"},
    {600, "REQUEST_ADDPRIMARYINDEX"},
    {610, "REQUEST_ADDSECONDARYINDEX"},
    {620, "REQUEST_DELETEINDEX"},
    {630, "REQUEST_DELETEALLINDEXES"},
    {640, "REQUEST_OPENBLOB"},
    {650, "REQUEST_FREEBLOB"},
    {660, "REQUEST_FREEALLBLOBS"},
    {670, "REQUEST_GETBLOB"},
    {680, "REQUEST_PUTBLOB"},
    {690, "REQUEST_TRUNCATEBLOB"},
    {700, "REQUEST_GETBLOBSIZE"},
    {710, "REQUEST_TEXTINDEXPARAMS"},
    {720, "REQUEST_ADDEXPRFILTER"},
    {730, "REQUEST_ADDCALLBACKFILTER"},
    {740, "REQUEST_DROPFILTER"},
    {750, "REQUEST_ACTIVATEFILTER"},
    {760, "REQUEST_DEACTIVATEFILTER"},
    {770, "REQUEST_GETFILTEROPTIMIZELEVEL"},
    {780, "REQUEST_CALLBACKRESPONSE"},
    {790, "REQUEST_CREATESTMT"},
    {800, "REQUEST_PREPARESTMT"},
    {810, "REQUEST_EXECUTESTMT"},
    {820, "REQUEST_FREESTMT"},
    {830, "REQUEST_SAVERESULT"},
    {850, "REQUEST_GETUSERNAMES"},
    {860, "REQUEST_ADDUSER"},
    {870, "REQUEST_MODIFYUSER"},
    {880, "REQUEST_DELETEUSER"},
    {890, "REQUEST_GETUSER"},
    {900, "REQUEST_GETDBNAMES"},
    {901, "REQUEST_GETPROCNAMES"},
    {910, "REQUEST_ADDDB"},
    {911, "REQUEST_ADDPROC"},
    {920, "REQUEST_MODIFYDB"},
    {921, "REQUEST_MODIFYPROC"},
    {930, "REQUEST_DELETEDB"},
    {931, "REQUEST_DELETEPROC"},
    {940, "REQUEST_GETDB"},
    {941, "REQUEST_GETPROC"},
    {950, "REQUEST_GETDBUSERNAMES"},
    {951, "REQUEST_GETPROCUSERNAMES"},
    {960, "REQUEST_ADDDBUSER"},
    {961, "REQUEST_ADDPROCUSER"},
    {970, "REQUEST_MODIFYDBUSER"},
    {971, "REQUEST_MODIFYPROCUSER"},
    {980, "REQUEST_DELETEDBUSER"},
    {981, "REQUEST_DELETEPROCUSER"},
    {990, "REQUEST_GETDBUSER"},
    {991, "REQUEST_GETPROCUSER"},
    {1000, "REQUEST_GETEVENTNAMES"},
    {1010, "REQUEST_ADDEVENT"},
    {1020, "REQUEST_MODIFYEVENT"},
    {1030, "REQUEST_DELETEEVENT"},
    {1040, "REQUEST_GETEVENT"},
    {1050, "REQUEST_MODIFYCONFIG"},
    {1060, "REQUEST_GETCONFIG"},
    {1070, "REQUEST_GETLOGCOUNT"},
    {1080, "REQUEST_GETLOGRECORD"},
    {1090, "REQUEST_GETSERVERNAME"},
    {1100, "REQUEST_GETSERVERDESC"},
    {1110, "REQUEST_STARTSERVER"},
    {1120, "REQUEST_STOPSERVER"},
    {1130, "REQUEST_GETUPTIME"},
    {1140, "REQUEST_GETMEMORYUSAGE"},
    {1150, "REQUEST_GETMAINPORT"},
    {1160, "REQUEST_GETADMINPORT"},
    {1170, "REQUEST_GETMAINADDRESS"},
    {1171, "REQUEST_GETMAINTHREADCACHESIZE"},
    {1180, "REQUEST_GETADMINADDRESS"},
    {1181, "REQUEST_GETADMINTHREADCACHESIZE"},
    {1190, "REQUEST_GETSESSIONS"},
    {1200, "REQUEST_GETCONNECTEDSESSIONS"},
    {1210, "REQUEST_GETSESSIONINFO"},
    {1220, "REQUEST_DISCONNECTSESSION"},
    {1230, "REQUEST_REMOVESESSION"},
    {1240, "REQUEST_GETDATETIME"},
    {1250, "REQUEST_GETUTCDATETIME"},
    {1251, "REQUEST_PROCEDURE"},
    {1270, "REQUEST_READNEXTRECORDBLOCK"},
    {1280, "REQUEST_READPRIORRECORDBLOCK"},
    {1290, "REQUEST_READFIRSTRECORDBLOCK"},
    {1300, "REQUEST_READLASTRECORDBLOCK"},
    {1310, "REQUEST_READABSOLUTERECORDBLOCK"},
    {1320, "REQUEST_READBOOKMARKRECORDBLOCK"},
    {1330, "REQUEST_REFRESHRECORDBLOCK"},
    {1340, "REQUEST_ADDRECORDBLOCK"},
    {1350, "REQUEST_UPDATERECORDBLOCK"},
    {1360, "REQUEST_DELETERECORDBLOCK"},
    };
    // Guards against a row lost from the table, which would silently leave a code unchecked.
    // Adding a row means raising this number.
    EXPECT_EQ(std::size(cases), 153u);
    for (const Case& c : cases) EXPECT_EQ(vorkelen::TVORKELEngineManager::TranslateRequestConstant(c.Code), c.Name) << c.Code;
    // The unnamed values lie next to named ones, in the gap between 830 and 850, just past the
    // last code, and at the top of the 16-bit range. They give an empty text, not an error.
    for (uint16_t unnamed : {uint16_t{2}, uint16_t{840}, uint16_t{1252}, uint16_t{1361}, uint16_t{65535}})
        EXPECT_EQ(vorkelen::TranslateRequestConstant(unnamed), "") << unnamed;
}

}  // namespace
