// The compressed message texts: the decoder over hand-made codes, over a code the encoder
// built from a fixture, and over the build's own records and tables.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "supervisor/shared/translate/translate.h"

#include "compressed_message_tables.h"
#include "compressed_message_texts.h"
#include "messages_fixture.h"

namespace {

// A record built by hand: [length] then [bits] ("0"/"1", spaces ignored) packed most
// significant bit first and padded with zeros. Kept as bytes so it can be any size.
std::vector<uint8_t> make_record(uint8_t length, const char *bits) {
    std::vector<uint8_t> rec{length};
    int n = 0;
    for (const char *p = bits; *p; p++) {
        if (*p == ' ') {
            continue;
        }
        if (n % 8 == 0) {
            rec.push_back(0);
        }
        if (*p == '1') {
            rec.back() |= static_cast<uint8_t>(0x80 >> (n % 8));
        }
        n++;
    }
    rec.push_back(0xA5);  // past the end: a decoder that overreads sees junk bits
    return rec;
}

std::string expand(const decompress_tables_t *tables, const std::vector<uint8_t> &rec) {
    auto message = reinterpret_cast<xo_rom_error_text_t>(rec.data());
    std::vector<char> buf(decompress_length(message) + 8, '#');
    char *out = decompress_with_tables(tables, message, buf.data());
    EXPECT_EQ(out, buf.data());
    EXPECT_EQ(buf[message->data], '\0');
    // Nothing past the decompress_length() bytes is touched.
    for (size_t i = decompress_length(message); i < buf.size(); i++) {
        EXPECT_EQ(buf[i], '#') << "byte " << i << " written past the buffer";
    }
    return std::string(buf.data(), message->data);
}

// The worked example of the code construction: two 2-bit, two 3-bit and four 4-bit codes,
// 00 01 | 100 101 | 1100 1101 1110 1111. Symbols: 'a' 'b' | 'c' 'd' | 'e' '\xe9' 128 129,
// where 128 is the word "\r\n" and 129 the word "%q" followed by word 128.
const uint8_t ex_lengths[] = {0, 2, 2, 4, 0};
const uint8_t ex_values[] = {'a', 'b', 'c', 'd', 'e', 0xE9, 128, 129};
const uint8_t ex_wlencount[] = {1, 1, 0, 0, 0, 0, 0, 0, 0, 0};
const uint8_t ex_words[] = {'\r', '\n', '%', 'q', 128};
const decompress_tables_t example = {ex_lengths, ex_values, ex_wlencount, ex_words, 1};

TEST(MessageDecoder, WorkedExampleCodes) {
    struct {
        const char *bits;
        std::string text;
    } cases[] = {
        {"100", "c"},  // the example's decode: values[4 + 4 - 6] = values[2]
        {"00 01 100 101 1100", "abcde"},
        {"1100 101 100 01 00", "edcba"},
        {"1101", "\xc3\xa9"},               // a value above the word range is a code point
        {"1110", "\r\n"},                   // word 0, two bytes
        {"00 1111", "a%q\r\n"},             // word 1, which holds word 0
        {"1111 1110 01", "%q\r\n\r\nb"},
    };
    for (const auto &c : cases) {
        auto rec = make_record(static_cast<uint8_t>(c.text.size()), c.bits);
        EXPECT_EQ(expand(&example, rec), c.text) << c.bits;
    }
}

TEST(MessageDecoder, EmptyMessageReadsNothing) {
    // Its stream would decode to "a" if anything were read.
    std::vector<uint8_t> rec{0, 0x00};
    EXPECT_EQ(expand(&example, rec), "");
    EXPECT_EQ(decompress_length(reinterpret_cast<xo_rom_error_text_t>(rec.data())), 1u);
}

TEST(MessageDecoder, MessageEndingInWordStopsAtItsLength) {
    // The padding zeros would decode to more 'a's; the decoder must stop at 5 bytes.
    auto rec = make_record(5, "00 1111");
    EXPECT_EQ(expand(&example, rec), "a%q\r\n");
}

TEST(MessageDecoder, InconsistentRecordCannotOverrunBuffer) {
    // Claims 3 bytes, but the last word yields 4 ("%q\r\n"): output is cut at 3.
    auto rec = make_record(3, "00 1111");
    EXPECT_EQ(expand(&example, rec), "a%q");
}

TEST(MessageDecoder, EscapeNamesAStaticInternedString) {
    // A two-symbol code: 0 is the escape, 1 is '!'. The 11 bits after the escape are the
    // string's number in the static pool, whose numbering is fixed.
    const uint8_t lens[] = {2, 0};
    const uint8_t vals[] = {1, '!'};
    const uint8_t no_words[10] = {};
    const decompress_tables_t escape_code = {lens, vals, no_words, no_words, -1};
    struct {
        const char *bits;
        std::string text;
    } cases[] = {
        {"0 00000101010 1", "KeyboardInterrupt!"},  // 42
        {"1 0 00000000010 0 00000000011", "!__dir__\n"},  // 2, 3
        {"0 00011011000", "__xor__"},  // 216, the last fixed number
        {"0 00000000001 1", "!"},  // 1, the empty string
    };
    for (const auto &c : cases) {
        auto rec = make_record(static_cast<uint8_t>(c.text.size()), c.bits);
        EXPECT_EQ(expand(&escape_code, rec), c.text) << c.bits;
    }
}

// The compiler's own reading of the fixture's literals.
#pragma push_macro("XO_ERROR_TEXT")
#undef XO_ERROR_TEXT
#define XO_ERROR_TEXT(text) std::string(text, sizeof(text) - 1),
const std::string fixture_source_texts[] = {
#include "tests/supervisor/messages_fixture.inc"
};
#pragma pop_macro("XO_ERROR_TEXT")

TEST(MessageFixture, EncoderReadsEveryLiteralAsTheCompilerDoes) {
    std::set<std::string> from_compiler(std::begin(fixture_source_texts),
                                        std::end(fixture_source_texts));
    std::set<std::string> from_encoder;
    for (const auto *e = messages_fixture::entries; e->text; e++) {
        from_encoder.insert(std::string(e->text, e->len));
    }
    EXPECT_EQ(from_encoder, from_compiler);
}

TEST(MessageFixture, EveryRecordRoundTrips) {
    int ending_in_word = 0;
    int n = 0;
    for (const auto *e = messages_fixture::entries; e->text; e++, n++) {
        ASSERT_EQ(e->message->data, e->len) << e->text;
        std::vector<char> buf(decompress_length(e->message), '#');
        decompress_with_tables(&messages_fixture::tables, e->message, buf.data());
        EXPECT_EQ(std::string(buf.data()), std::string(e->text, e->len));
        ending_in_word += e->ends_in_word;
    }
    EXPECT_EQ(n, 27);
    EXPECT_GT(messages_fixture::word_count, 0);
    EXPECT_GT(ending_in_word, 0) << "the fixture should hold a message whose last symbol is a word";
}

TEST(MessageFixture, LengthBytes) {
    struct {
        const char *text;
        size_t length_byte;
    } cases[] = {{"", 0}, {"soft reboot\r\n", 13}, {"\r\n", 2}};
    for (const auto &c : cases) {
        const auto *e = messages_fixture::entries;
        while (e->text && std::strcmp(e->text, c.text) != 0) {
            e++;
        }
        ASSERT_NE(e->text, nullptr) << c.text;
        EXPECT_EQ(e->message->data, c.length_byte);
        EXPECT_EQ(decompress_length(e->message), c.length_byte + 1);
    }
    size_t longest = 0;
    for (const auto *e = messages_fixture::entries; e->text; e++) {
        longest = std::max(longest, e->len);
    }
    EXPECT_EQ(longest, 255u);
}

// Kraft sum of the code in [lens] (closing 0 excluded), as a fraction of 2^(max length).
bool code_is_complete(const uint8_t *lens, size_t n_entries) {
    uint64_t sum = 0;
    size_t max_len = n_entries - 1;
    for (size_t i = 0; i < max_len; i++) {
        sum += static_cast<uint64_t>(lens[i]) << (max_len - (i + 1));
    }
    return sum == (uint64_t{1} << max_len);
}

TEST(MessageTables, BuildCodeIsCompleteAndCanonical) {
    const size_t n = sizeof(lengths);
    EXPECT_EQ(lengths[n - 1], 0) << "lengths must end with one 0 entry";
    EXPECT_NE(lengths[n - 2], 0) << "the entry before it is the longest code length";
    EXPECT_TRUE(code_is_complete(lengths, n));
    size_t codes = 0;
    for (size_t i = 0; i < n; i++) {
        codes += lengths[i];
    }
    EXPECT_EQ(codes, sizeof(values));
    std::set<uint8_t> distinct(values, values + sizeof(values));
    EXPECT_EQ(distinct.size(), sizeof(values));
    EXPECT_LE(max_word_index, 127);
    size_t words_len = 0, word_count = 0;
    for (int i = 0; i < 10; i++) {
        word_count += wlencount[i];
        words_len += wlencount[i] * (i + 2u);
    }
    EXPECT_EQ(static_cast<int>(word_count) - 1, max_word_index);
    EXPECT_EQ(words_len, word_count ? sizeof(words) : 0u);
    EXPECT_TRUE(code_is_complete(messages_fixture::lengths, sizeof(messages_fixture::lengths)));
}

// Code points of a UTF-8 text (every one below 0x100 in a stored message).
std::vector<unsigned> code_points(const char *s, size_t len) {
    std::vector<unsigned> out;
    for (size_t i = 0; i < len; i++) {
        auto b = static_cast<uint8_t>(s[i]);
        if (b >= 0xC0 && i + 1 < len) {
            out.push_back(((b & 0x1Fu) << 6) | (static_cast<uint8_t>(s[++i]) & 0x3Fu));
        } else {
            out.push_back(b);
        }
    }
    return out;
}

TEST(MessageBuild, EveryStoredMessageRoundTrips) {
    for (const auto *e = xo_msg_source_texts; e->text; e++) {
        ASSERT_EQ(e->message->data, e->len) << e->text;
        std::vector<char> buf(decompress_length(e->message) + 1, '#');
        EXPECT_EQ(decompress(e->message, buf.data()), buf.data());
        EXPECT_EQ(std::string(buf.data(), e->len), std::string(e->text, e->len));
        EXPECT_EQ(buf[e->len], '\0');
        EXPECT_EQ(buf[e->len + 1], '#');
        for (unsigned c : code_points(e->text, e->len)) {
            EXPECT_FALSE(c >= 128 && static_cast<int>(c) - 128 <= max_word_index)
                << "character " << c << " of \"" << e->text << "\" lies in the word range";
        }
    }
}

// Run only once some firmware source names the text (a discarded branch of a template is
// not instantiated, so an unknown text is no compile error here).
template <uint64_t Hash, size_t Len>
void expect_soft_reboot_record() {
    if constexpr (xo_error_text_known<Hash, Len>) {
        // Usable in constant-initialised ROM tables; the same text gives the same record.
        static constexpr xo_rom_error_text_t table[] = {xo_error_text_lookup<Hash, Len>()};
        EXPECT_EQ(table[0], (xo_error_text_lookup<xo_error_text_hash("soft reb" "oot\r\n"), Len>()));
        EXPECT_EQ(table[0]->data, 13);
        EXPECT_EQ(decompress_length(table[0]), 14u);
        char buf[14];
        EXPECT_STREQ(decompress(table[0], buf), "soft reboot\r\n");
    } else {
        GTEST_SKIP() << "no firmware source uses \"soft reboot\\r\\n\" yet";
    }
}

TEST(MessageBuild, SoftRebootRecord) {
    expect_soft_reboot_record<XO_ERROR_TEXT_KEY("soft reboot\r\n")>();
}

TEST(MessageBuild, UnknownTextIsNotFiled) {
    EXPECT_FALSE((xo_error_text_known<XO_ERROR_TEXT_KEY("no firmware source says this")>));
    EXPECT_FALSE((xo_error_text_known<xo_error_text_hash("soft reboot\r\n"), 12>));
}

}  // namespace
