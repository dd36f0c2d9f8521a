#include "platform/core/text.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iconv.h>
#include <stdexcept>

namespace platform {
namespace {

// One iconv descriptor per direction and thread: iconv_t keeps shift state,
// so it is never shared between threads.
class Converter {
public:
    Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {
        if (cd_ == reinterpret_cast<iconv_t>(-1)) {
            throw std::runtime_error(std::string("iconv cannot convert from ") + from + " to " + to);
        }
    }
    ~Converter() { iconv_close(cd_); }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    // Converts `in`; on an invalid or unconvertible input unit writes
    // `replacement` and skips `skip` input bytes.
    std::string Convert(std::string_view in, std::string_view replacement, std::size_t skip) {
        std::string out;
        out.resize(in.size() * 4 + 16);
        char* src = const_cast<char*>(in.data());
        std::size_t src_left = in.size();
        std::size_t used = 0;
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        while (src_left > 0) {
            char* dst = out.data() + used;
            std::size_t dst_left = out.size() - used;
            std::size_t rc = iconv(cd_, &src, &src_left, &dst, &dst_left);
            used = out.size() - dst_left;
            if (rc != static_cast<std::size_t>(-1)) break;
            if (errno == E2BIG) {
                out.resize(out.size() * 2);
            } else {  // EILSEQ or EINVAL (truncated sequence at the end)
                if (out.size() - used < replacement.size()) out.resize(out.size() * 2 + replacement.size());
                out.replace(used, replacement.size(), replacement);
                used += replacement.size();
                std::size_t n = std::min(skip, src_left);
                if (skip == 2 && src_left >= 4) {  // a UTF-16 surrogate pair is one character
                    uint16_t unit;
                    std::memcpy(&unit, src, 2);
                    if (unit >= 0xD800 && unit <= 0xDBFF) n = 4;
                }
                src += n;
                src_left -= n;
            }
        }
        out.resize(used);
        return out;
    }

private:
    iconv_t cd_;
};

std::string_view AsBytes(std::u16string_view text) {
    return {reinterpret_cast<const char*>(text.data()), text.size() * sizeof(char16_t)};
}

std::u16string FromBytes(const std::string& bytes) {
    std::u16string out(bytes.size() / 2, u'\0');
    std::memcpy(out.data(), bytes.data(), out.size() * 2);
    return out;
}

constexpr char16_t kReplacementChar = 0xFFFD;

std::string_view ReplacementBytes16() {
    static const char16_t r[1] = {kReplacementChar};
    return {reinterpret_cast<const char*>(r), 2};
}

}  // namespace

AnsiString UnicodeToAnsi(std::u16string_view text) {
    thread_local Converter conv("CP932", "UTF-16LE");
    return conv.Convert(AsBytes(text), "?", 2);
}

UnicodeString AnsiToUnicode(std::string_view text) {
    // Bytes below 0x80 are the same characters in the code page: a text of
    // them alone needs no converter (codes, numbers, most field names).
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        return UnicodeString(text.begin(), text.end());
    }
    thread_local Converter conv("UTF-16LE", "CP932");
    return FromBytes(conv.Convert(text, ReplacementBytes16(), 1));
}

std::string Utf16ToUtf8(std::u16string_view text) {
    thread_local Converter conv("UTF-8", "UTF-16LE");
    return conv.Convert(AsBytes(text), "\xEF\xBF\xBD", 2);
}

std::u16string Utf8ToUtf16(std::string_view text) {
    thread_local Converter conv("UTF-16LE", "UTF-8");
    return FromBytes(conv.Convert(text, ReplacementBytes16(), 1));
}

AnsiString Utf8ToAnsi(std::string_view text) { return UnicodeToAnsi(Utf8ToUtf16(text)); }

std::string AnsiToUtf8(std::string_view text) { return Utf16ToUtf8(AnsiToUnicode(text)); }

}  // namespace platform
