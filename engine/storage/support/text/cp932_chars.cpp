/*
 * Converts between CP932 bytes and UTF-16 units by table lookup, and searches text on character
 * boundaries. The tables are filled by sending every candidate byte sequence through the
 * platform's converter and reading the results back by position, so the loops that write the input
 * and those that read the output must visit the candidates in the same order. After that the
 * tables are only read, which lets threads share them without a lock.
 */
#include "engine/storage/support/text/cp932_chars.h"

#include <memory>
#include <mutex>
#include <string>

namespace vorkellb::cp932 {
namespace {

struct Tables {
    char16_t Single[256] = {};
    char16_t Pairs[65536] = {};   // indexed by lead << 8 | trail
    uint16_t Bytes[65536] = {};   // unit -> bytes (one byte as 0x00XX), 0 = none
};

// 0x7F is left out, which gives 63 + 125 = 188 candidate second bytes for each lead byte.
bool IsTrailByte(unsigned c) { return (c >= 0x40 && c <= 0x7E) || (c >= 0x80 && c <= 0xFC); }

// Each candidate character is converted on a line of its own, so that an
// invalid one (which the converter turns into more than one unit or a
// replacement character) is recognised by its line.
std::unique_ptr<Tables> BuildTables() {
    auto t = std::make_unique<Tables>();
    std::string input;
    input.reserve(70000);
    for (unsigned b = 1; b < 256; ++b) {
        // The newline is the separator, so its own line stays empty; writing it would add a line
        // and shift every later result by one.
        if (b != '\n') input += static_cast<char>(b);
        input += '\n';
    }
    for (unsigned lead = 0x81; lead <= 0xFC; ++lead) {
        if (!platform::IsCp932LeadByte(static_cast<unsigned char>(lead))) continue;
        for (unsigned trail = 0x40; trail <= 0xFC; ++trail) {
            if (!IsTrailByte(trail)) continue;
            input += static_cast<char>(lead);
            input += static_cast<char>(trail);
            input += '\n';
        }
    }
    const std::u16string out = platform::AnsiToUnicode(input);

    std::size_t pos = 0;
    auto nextLine = [&](char16_t& unit) {
        std::size_t end = out.find(u'\n', pos);
        if (end == std::u16string::npos) end = out.size();
        // An empty line or one of several units gives 0. Once the output is used up, pos is one
        // past its end and the difference wraps to a huge value, so further calls give 0 too.
        unit = (end - pos == 1 && out[pos] != 0xFFFD) ? out[pos] : 0;
        pos = end + 1;
    };
    for (unsigned b = 1; b < 256; ++b) {
        char16_t unit;
        nextLine(unit);
        if (b == '\n') unit = u'\n';
        // A lead byte alone is no character, whatever the converter made of it.
        if (platform::IsCp932LeadByte(static_cast<unsigned char>(b))) unit = 0;
        t->Single[b] = unit;
    }
    std::u16string distinct;
    for (unsigned lead = 0x81; lead <= 0xFC; ++lead) {
        if (!platform::IsCp932LeadByte(static_cast<unsigned char>(lead))) continue;
        for (unsigned trail = 0x40; trail <= 0xFC; ++trail) {
            if (!IsTrailByte(trail)) continue;
            char16_t unit;
            nextLine(unit);
            t->Pairs[lead << 8 | trail] = unit;
        }
    }

    // The code page's own choice of bytes for each unit (some characters have
    // two encodings; the converter knows which one is canonical).
    for (unsigned b = 1; b < 256; ++b) {
        if (t->Single[b] != 0 && t->Bytes[t->Single[b]] == 0) {
            // The mark keeps a unit with two encodings from entering distinct twice; the real
            // bytes replace it below.
            t->Bytes[t->Single[b]] = 1;  // placeholder: unit seen
            distinct += t->Single[b];
        }
    }
    for (unsigned i = 0; i < 65536; ++i) {
        const char16_t u = t->Pairs[i];
        if (u != 0 && t->Bytes[u] == 0) {
            t->Bytes[u] = 1;
            distinct += u;
        }
    }
    // The result has no separators, so bytes are matched to units by order alone: "A" and U+3042
    // come back as 41 82 A0 and are stored as 0x0041 and 0x82A0.
    const std::string encoded = platform::UnicodeToAnsi(distinct);
    std::size_t at = 0;
    for (char16_t u : distinct) {
        if (at >= encoded.size()) {
            // Clears the mark, which Encode would otherwise give out as the byte 0x01.
            t->Bytes[u] = 0;
            continue;
        }
        const auto b0 = static_cast<unsigned char>(encoded[at]);
        if (platform::IsCp932LeadByte(b0) && at + 1 < encoded.size()) {
            t->Bytes[u] = static_cast<uint16_t>(b0 << 8 | static_cast<unsigned char>(encoded[at + 1]));
            at += 2;
        } else {
            t->Bytes[u] = b0;
            at += 1;
        }
    }
    return t;
}

const Tables& GetTables() {
    // Initialisation of a local static runs once even when threads race to it; without a
    // destructor, the tables also stay usable during process exit.
    static const Tables* tables = BuildTables().release();  // kept for the life of the process
    return *tables;
}

}  // namespace

char16_t DecodeSingle(unsigned char Byte) { return GetTables().Single[Byte]; }

char16_t DecodePair(unsigned char Lead, unsigned char Trail) {
    return GetTables().Pairs[static_cast<unsigned>(Lead) << 8 | Trail];
}

std::size_t Decode(const char* S, std::size_t Length, char16_t* Out) {
    const Tables& t = GetTables();
    std::size_t n = 0;
    std::size_t i = 0;
    while (i < Length && S[i] != 0) {
        const auto b = static_cast<unsigned char>(S[i]);
        if (b < 0x80) {
            Out[n++] = b;
            ++i;
        } else if (platform::IsCp932LeadByte(b)) {
            // A lead byte at the end, before a zero byte or in an unassigned pair takes up only
            // itself: 82 20 gives 0xF782 and then a space.
            if (i + 1 < Length && S[i + 1] != 0) {
                const auto trail = static_cast<unsigned char>(S[i + 1]);
                const char16_t u = t.Pairs[static_cast<unsigned>(b) << 8 | trail];
                if (u != 0) {
                    Out[n++] = u;
                    i += 2;
                    continue;
                }
            }
            Out[n++] = StandInOf(b);  // the next byte is read as a character of its own
            ++i;
        } else {
            const char16_t u = t.Single[b];
            Out[n++] = u != 0 ? u : StandInOf(b);
            ++i;
        }
    }
    return n;
}

std::size_t FindAtChar(std::string_view Text, std::string_view Sub, std::size_t From) {
    if (Sub.empty()) return std::string_view::npos;
    // Stepping by whole characters keeps a search for "\" (5C) from matching the second byte of 83
    // 5C. The size test comes after i < Text.size(), so the subtraction cannot wrap.
    for (std::size_t i = From; i < Text.size() && Text.size() - i >= Sub.size(); i = NextCharIndex(Text, i)) {
        if (Text.compare(i, Sub.size(), Sub) == 0) return i;
    }
    return std::string_view::npos;
}

std::size_t Encode(char16_t Unit, char Out[2]) {
    const uint16_t bytes = GetTables().Bytes[Unit];
    // Out is left untouched here. Unit 0 also ends up here, since the tables hold no entry for the
    // terminator.
    if (bytes == 0) return 0;
    if (bytes > 0xFF) {
        Out[0] = static_cast<char>(bytes >> 8);
        Out[1] = static_cast<char>(bytes & 0xFF);
        return 2;
    }
    Out[0] = static_cast<char>(bytes);
    return 1;
}

}  // namespace vorkellb::cp932
