/*
 * Tests reading contacts from vCard text: the card reader's line folding, escapes, encodings and
 * name fallbacks; turning card values into NativeContact rows; and reading a folder, one file or
 * raw text under a byte cap. It also covers the messages given on failure and for left-out cards,
 * and checks that a card swapped for a FIFO mid-read never blocks a read. Most cases write files
 * into a temporary workspace without a manifest, call read_contacts_at on a path inside it, then
 * check the contacts and the cut, nameless and unfinished counts. Environment variables that pick
 * the address book path are reset before the test ends.
 */
#include "app/platform/contacts.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "app/commands/exchange/import_export.hpp"
#include "app/platform/vcard.hpp"
#include "core/json/json.hpp"
#include "tests/support/cases.hpp"
#include "tests/support/temp_workspace.hpp"

namespace kithward_lib::platform::contacts {
namespace {

using vcard::CardValues;

// The bytes of `text` in UTF-16 with its byte-order mark.
std::string utf16(std::u16string_view text, bool little_endian) {
    // The byte-order mark comes first, in the chosen byte order, so the reader can tell which of
    // the two it was given.
    std::string out = little_endian ? "\xFF\xFE" : "\xFE\xFF";
    // Characters outside the basic plane are already two units in a u16string, so surrogate pairs
    // come out as two byte pairs with no extra work.
    for (char16_t unit : text) {
        // For a unit 0x1234, high is 0x12 and low is 0x34; little-endian output is 0x34 0x12 and
        // big-endian is 0x12 0x34.
        const char high = static_cast<char>(unit >> 8), low = static_cast<char>(unit & 0xFF);
        // Braces build a two-char string from the list; parentheses would pick the count-and-char
        // constructor instead.
        out += little_endian ? std::string{low, high} : std::string{high, low};
    }
    return out;
}

// Each expected row is the card's name, nickname, phone, email, organization, title and note, in
// that order. Only the first TEL and EMAIL are kept. Tracing the first note: the escaped n becomes
// a space and the escaped t loses its backslash. The fold drops the line break and one leading
// space, so "tab " plus " and a fold" reads "tab  and a fold".
TEST(VCardReader, FoldingEscapesEncodingsAndFirstValues) {
    // Without FN, N is used. Han family and given names run together. Latin names take prefix,
    // given, middle, family and suffix, so Doe;John;Q.;Dr.;Jr. gives "Dr. John Q. Doe Jr.". A tel:
    // URI loses its scheme. In the quoted-printable note, the escaped CR and LF each become a
    // space, and a trailing = joins the next line. A nested AGENT card adds no card of its own,
    // and the TITLE after it still belongs to the outer card. A lone surrogate becomes U+FFFD, and
    // an odd last byte is dropped.
    const kithward_test::NamedCase<std::string, std::vector<CardValues>> cases[] = {
        {"3.0 with folded note, escapes and several numbers",
         "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Alice Example\r\nN:Example;Alice;;;\r\n"
         "NICKNAME:Ali,Al\r\nTEL;TYPE=CELL:+1 555 0100\r\nTEL;TYPE=WORK:+1 555 0199\r\n"
         "EMAIL;TYPE=INTERNET:alice@example.com\r\nEMAIL:other@example.com\r\n"
         "ORG:Acme\\, Inc.;Research\r\nTITLE:Chief\\; Engineer\r\n"
         "NOTE:Line one\\nline two\\, with\\ttab \r\n  and a fold\r\nEND:VCARD\r\n",
         {{"Alice Example", "Ali", "+1 555 0100", "alice@example.com", "Acme, Inc.",
           "Chief; Engineer", "Line one line two, withttab  and a fold"}}},
        {"escapes: the defined ones, unknown ones lose their backslash, a final one stays",
         "BEGIN:VCARD\nFN:Q\\\"uote\nNOTE:He said \\\"hi\\\"\\: a\\;b\\,c \\\\ d \\x\\N"
         "e \\张 end\\\nTITLE:\\\"Boss\\\"\nEND:VCARD\n",
         {{"Q\"uote", "", "", "", "", "\"Boss\"", "He said \"hi\": a;b,c \\ d x e 张 end\\"}}},
        {"missing FN takes N, Chinese family name first",
         "BEGIN:VCARD\nVERSION:3.0\nN:张;三;;;\nTEL:13800000000\nEND:VCARD\n",
         {{"张三", "", "13800000000", "", "", "", ""}}},
        {"missing FN takes N in Western order",
         "BEGIN:VCARD\nVERSION:4.0\nN:Doe;John;Q.;Dr.;Jr.\nTEL;VALUE=uri:tel:+1-555-0123\n"
         "END:VCARD\n",
         {{"Dr. John Q. Doe Jr.", "", "+1-555-0123", "", "", "", ""}}},
        {"2.1 quoted-printable with charset and a soft line break",
         "BEGIN:VCARD\r\nVERSION:2.1\r\nN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:=E6=9D=8E;=E5=9B="
         "9B\r\n"
         "FN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:=E6=9D=8E=E5=9B=9B\r\n"
         "NOTE;ENCODING=QUOTED-PRINTABLE:first=0D=0Asecond =\r\nthird\r\n"
         "ORG;CHARSET=ISO-8859-1;QUOTED-PRINTABLE:Caf=E9\r\nEND:VCARD\r\n",
         {{"李四", "", "", "", "Café", "", "first  second third"}}},
        {"2.1 in GBK",
         std::string("BEGIN:VCARD\nVERSION:2.1\nFN;CHARSET=GBK:\xd5\xc5\xc8\xfd\nEND:VCARD\n"),
         {{"张三", "", "", "", "", "", ""}}},
        {"grouped properties, lower-case names, a BOM, an embedded agent card",
         "\xEF\xBB\xBF"
         "begin:vcard\nversion:3.0\nitem1.fn:Bob\nitem2.email:bob@example.com\n"
         "AGENT:\nBEGIN:VCARD\nFN:Not a card\nEND:VCARD\nTITLE:Boss\nend:vcard\n",
         {{"Bob", "", "", "bob@example.com", "", "Boss", ""}}},
        {"two cards and a card without a name",
         "BEGIN:VCARD\nFN:One\nEND:VCARD\nBEGIN:VCARD\nTEL:1\nEND:VCARD\n"
         "BEGIN:VCARD\nFN:Two\nEND:VCARD",
         {{"One", "", "", "", "", "", ""},
          {"", "", "1", "", "", "", ""},
          {"Two", "", "", "", "", "", ""}}},
        {"blank FN falls back to N",
         "BEGIN:VCARD\nFN:  \nN:Smith;Ann\nEND:VCARD\n",
         {{"Ann Smith", "", "", "", "", "", ""}}},
        {"unterminated card is dropped", "BEGIN:VCARD\nFN:Half\n", {}},
        {"a last card cut off: the complete ones stay",
         "BEGIN:VCARD\nFN:Whole\nEND:VCARD\nBEGIN:VCARD\nFN:Half\nTEL:1",
         {{"Whole", "", "", "", "", "", ""}}},
        {"missing FN, accented Western names keep their space",
         "BEGIN:VCARD\nN:Müller;Jürgen\nEND:VCARD\nBEGIN:VCARD\nN:Ñandú;José;;;\nEND:VCARD\n"
         "BEGIN:VCARD\nN:Ångström;Örjan;;Dr.\nEND:VCARD\n",
         {{"Jürgen Müller", "", "", "", "", "", ""},
          {"José Ñandú", "", "", "", "", "", ""},
          {"Dr. Örjan Ångström", "", "", "", "", "", ""}}},
        {"missing FN, Japanese, Korean and Katakana names run together",
         "BEGIN:VCARD\nN:山田;太郎\nEND:VCARD\nBEGIN:VCARD\nN:김;민수\nEND:VCARD\n"
         "BEGIN:VCARD\nN:スミス;ジョン\nEND:VCARD\nBEGIN:VCARD\nN:𠀋;一\nEND:VCARD\n",
         {{"山田太郎", "", "", "", "", "", ""},
          {"김민수", "", "", "", "", "", ""},
          {"スミスジョン", "", "", "", "", "", ""},
          {"𠀋一", "", "", "", "", "", ""}}},
        {"missing FN, a Han family name with a Latin given name in Western order",
         "BEGIN:VCARD\nN:王;Wei\nEND:VCARD\nBEGIN:VCARD\nN:Wang;伟\nEND:VCARD\n",
         {{"Wei 王", "", "", "", "", "", ""}, {"伟 Wang", "", "", "", "", "", ""}}},
        {"CR-only line ends, with a fold",
         "BEGIN:VCARD\rVERSION:3.0\rFN:Cr Only\rNOTE:one\r  two\rEND:VCARD\r"
         "BEGIN:VCARD\rFN:Second\rEND:VCARD",
         {{"Cr Only", "", "", "", "", "", "one two"}, {"Second", "", "", "", "", "", ""}}},
        {"UTF-16 little-endian with its mark",
         utf16(u"BEGIN:VCARD\r\nFN:张三 😀\r\nTEL:1\r\nEND:VCARD\r\n", true),
         {{"张三 😀", "", "1", "", "", "", ""}}},
        {"UTF-16 big-endian with its mark",
         utf16(u"BEGIN:VCARD\nN:Müller;Jürgen\nEND:VCARD\n", false),
         {{"Jürgen Müller", "", "", "", "", "", ""}}},
        {"UTF-16 with a lone surrogate and an odd last byte",
         utf16(u"BEGIN:VCARD\nFN:A\xD800"
               u"B\nEND:VCARD\n",
               true) +
             "x",
         {{"A\uFFFDB", "", "", "", "", "", ""}}},
    };
    // Compares the full list of cards, so an extra or missing card fails the case as surely as a
    // wrong value.
    kithward_test::for_each_case(
        cases, [&](const auto& c) { EXPECT_EQ(vcard::read_cards(c.input), c.expected); });
}

// Each card's values become a contact: trimmed, empty ones none, a card without a name
// gives none.
TEST(AddressBook, CardValuesAreTrimmedNulledAndNamelessCardsSkipped) {
    // NativeContact's fields run name, nickname, phone, email, city, organization, title, notes;
    // city is never filled from a card. The last case shows that an ideographic space counts as
    // blank, like ASCII spaces.
    const kithward_test::NamedCase<std::string, std::vector<NativeContact>> cases[] = {
        {"empty", "", {}},
        {"every value",
         "BEGIN:VCARD\nFN:Alice\nNICKNAME:Ali\nTEL:+1\nEMAIL:a@x\nORG:Acme\nTITLE:CEO\n"
         "NOTE:note\nEND:VCARD\n",
         {{"Alice", "Ali", "+1", "a@x", std::nullopt, "Acme", "CEO", "note"}}},
        {"crlf and trimming",
         "BEGIN:VCARD\r\nFN: Bob \r\nNICKNAME: \r\nTEL: 2 \r\nEND:VCARD\r\n",
         {{"Bob", std::nullopt, "2", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
           std::nullopt}}},
        {"name of spaces yields nothing",
         "BEGIN:VCARD\nFN:   \nNICKNAME:nick\nEND:VCARD\n"
         "BEGIN:VCARD\nFN:\u3000\nNICKNAME:x\nEND:VCARD\n",
         {}},
    };
    // Each case gets its own workspace, so one case's file never ends up in another's folder.
    kithward_test::for_each_case(cases, [&](const auto& c) {
        kithward_test::TempWorkspace home(kithward_test::TempWorkspace::Manifest::None);
        home.write_file("book/a.vcf", c.input);
        auto read = read_contacts_at(home.path("book"));
        ASSERT_TRUE(read.has_value()) << read.error().message;
        EXPECT_EQ(read->contacts, c.expected);
    });
    // reply_json writes every field, empty ones as null, in field order rather than sorted by key.
    EXPECT_EQ(kithward_core::json::to_string(
                  dispatch::reply_json(NativeContact{"A", {}, {}, {}, {}, {}, {}, {}})),
              R"({"name":"A","nickname":null,"phone":null,"email":null,"city":null,)"
              R"("organization":null,"title":null,"notes":null})");
}

// reading_failure turns the raw error text of a contacts read into a message. Blank text gives the
// general permission hint. A not-authorized error with code -1743, or the localized refusal of the
// event, gives the automation-permission hint. Anything else is trimmed and follows a generic
// failure prefix.
TEST(ContactRows, FailureMessages) {
    kithward_test::expect_rows<const char*, const char*>(
        reading_failure, {
                             {"", "读取通讯录失败，请确认已授予暖邻通讯录访问权限。"},
                             {" \n\t", "读取通讯录失败，请确认已授予暖邻通讯录访问权限。"},
                             {"execution error: Not authorized (-1743)",
                              "暖邻没有控制“通讯录”的权限。请前往“系统设置 > 隐私与安全性 > "
                              "自动化”，允许暖邻访问通讯录后重试。"},
                             {"不允许发送 Apple 事件。",
                              "暖邻没有控制“通讯录”的权限。请前往“系统设置 > 隐私与安全性 > "
                              "自动化”，允许暖邻访问通讯录后重试。"},
                             {"  boom \n", "读取通讯录失败：boom"},
                         });
}

// A folder read takes only files ending in .vcf, matched without regard to case, in name order;
// the .txt file is ignored.
TEST(AddressBook, FilesInNameOrderSingleFileAndMissingFolder) {
    kithward_test::TempWorkspace home(kithward_test::TempWorkspace::Manifest::None);
    home.write_file("book/b.vcf", "BEGIN:VCARD\nFN:Second\nEND:VCARD\n");
    // The second card here has a blank name, so it is counted in without_name instead of being
    // listed.
    home.write_file("book/a.VCF",
                    "BEGIN:VCARD\nFN:First\nNOTE:tab\\there\nEND:VCARD\n"
                    "BEGIN:VCARD\nFN:   \nEND:VCARD\n");
    home.write_file("book/c.txt", "BEGIN:VCARD\nFN:Not read\nEND:VCARD\n");
    // A FIFO with a .vcf name sits in the folder; the folder read below must pass it by rather
    // than wait for a writer.
    ASSERT_EQ(::mkfifo(home.path("book/d.vcf").c_str(), 0600), 0);  // must not block

    auto folder = read_contacts_at(home.path("book"));
    ASSERT_TRUE(folder.has_value()) << folder.error().message;
    ASSERT_EQ(folder->contacts.size(), 2u);
    EXPECT_EQ(folder->without_name, 1u);
    EXPECT_EQ(folder->contacts[0].name, "First");
    // The escaped t in the note loses its backslash, giving "tabthere".
    EXPECT_EQ(folder->contacts[0].notes, "tabthere");
    EXPECT_EQ(folder->contacts[1].name, "Second");
    // cut stays false because the files are far below the default cap.
    EXPECT_FALSE(folder->cut);

    auto single = read_contacts_at(home.path("book/b.vcf"));
    ASSERT_TRUE(single.has_value());
    EXPECT_EQ(single->contacts.size(), 1u);

    // On this desktop a failure names the place that was read, and speaks of no permission.
    auto missing = read_contacts_at(home.path("nowhere"));
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().message,
              "没有找到通讯录：" + home.path("nowhere").string() + " 不存在。");
    // Named directly, the FIFO is refused with a message naming its path, not opened for reading.
    auto fifo = read_contacts_at(home.path("book/d.vcf"));
    ASSERT_FALSE(fifo.has_value());
    EXPECT_EQ(fifo.error().message,
              home.path("book/d.vcf").string() + " 不是通讯录文件夹或 vCard（.vcf）文件。");

    // A file the user chose, by its path (the window's dialog) or by its text (a browser's
    // file input), whatever its name.
    home.write_file("chosen/export.txt", "BEGIN:VCARD\nFN:Chosen\nORG:Acme\nEND:VCARD\n");
    // A file named on its own is read whatever its extension; only folder reads filter by .vcf.
    auto chosen = read_contacts_at(home.path("chosen/export.txt"));
    ASSERT_TRUE(chosen.has_value()) << chosen.error().message;
    ASSERT_EQ(chosen->contacts.size(), 1u);
    EXPECT_EQ(chosen->contacts[0].organization, "Acme");
    // Three cards: one named, one whose N has only empty parts and so counts in without_name, and
    // one with no END:VCARD, counted in unfinished.
    const ContactsRead text = read_contacts_text(
        "BEGIN:VCARD\r\nFN:One\r\nEND:VCARD\r\nBEGIN:VCARD\r\nN:;;\r\nEND:VCARD\r\n"
        "BEGIN:VCARD\r\nFN:Two\r\n");
    ASSERT_EQ(text.contacts.size(), 1u);
    EXPECT_EQ(text.contacts[0].name, "One");
    EXPECT_EQ(text.without_name, 1u);
    EXPECT_EQ(text.unfinished, 1u);
    // With a 30-byte cap, the first card (12 + 5 + 10 = 27 bytes) fits and the cap falls inside
    // the second, so one contact is read and cut is set.
    const ContactsRead cut =
        read_contacts_text("BEGIN:VCARD\nFN:A\nEND:VCARD\nBEGIN:VCARD\nFN:B\n", 30);
    EXPECT_TRUE(cut.cut);
    ASSERT_EQ(cut.contacts.size(), 1u);

    ::setenv("KITHWARD_CONTACTS_PATH", home.path("book").c_str(), 1);
    // KITHWARD_CONTACTS_PATH names the address book directly, and read_macos_contacts reads
    // through it, finding the same two named cards as the folder read.
    EXPECT_EQ(address_book_path().value(), home.path("book"));
    auto through_command = read_macos_contacts();
    ::unsetenv("KITHWARD_CONTACTS_PATH");
    ASSERT_TRUE(through_command.has_value());
    EXPECT_EQ(through_command->contacts.size(), 2u);

    // The current XDG_DATA_HOME is saved so it can be put back. With the override unset, the path
    // becomes a contacts folder under XDG_DATA_HOME.
    const std::string previous = std::getenv("XDG_DATA_HOME") ? std::getenv("XDG_DATA_HOME") : "";
    ::setenv("XDG_DATA_HOME", home.root().c_str(), 1);
    EXPECT_EQ(address_book_path().value(), home.root() / "contacts");
    // An empty saved value is taken as never set, so the variable is removed instead of being set
    // to empty.
    if (previous.empty())
        ::unsetenv("XDG_DATA_HOME");
    else
        ::setenv("XDG_DATA_HOME", previous.c_str(), 1);
}

// Files that once gave no contact and no word: each is read, or tells what it left out.
TEST(AddressBook, FilesInUtf16WithCrLineEndsOrCutShort) {
    // unfinished is the expected count of files whose last card lacks its END line.
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> names;
        std::size_t unfinished;
    };
    // Two cards, the second with only N, whose Han parts run together as one name.
    const std::u16string two =
        u"BEGIN:VCARD\r\nFN:Zoë\r\nEND:VCARD\r\nBEGIN:VCARD\r\nN:李;雷\r\nEND:VCARD\r\n";
    // UTF-16 in either byte order and CR-only line ends must give the same names as plain UTF-8. A
    // file cut inside its last card keeps the earlier cards and counts one unfinished.
    const Case cases[] = {
        {"UTF-16LE", utf16(two, true), {"Zoë", "李雷"}, 0},
        {"UTF-16BE", utf16(two, false), {"Zoë", "李雷"}, 0},
        {"CR only",
         "BEGIN:VCARD\rFN:Zoë\rEND:VCARD\rBEGIN:VCARD\rN:李;雷\rEND:VCARD\r",
         {"Zoë", "李雷"},
         0},
        {"last card cut off",
         "BEGIN:VCARD\nFN:Zoë\nEND:VCARD\nBEGIN:VCARD\nFN:Cut\nTEL:1\n",
         {"Zoë"},
         1},
        {"UTF-16 cut off",
         utf16(u"BEGIN:VCARD\nFN:Zoë\nEND:VCARD\nBEGIN:VCARD\nFN:Cut", true),
         {"Zoë"},
         1},
    };
    kithward_test::for_each_case(cases, [&](const auto& c) {
        kithward_test::TempWorkspace home(kithward_test::TempWorkspace::Manifest::None);
        home.write_file("book/a.vcf", c.text);
        auto read = read_contacts_at(home.path("book"));
        ASSERT_TRUE(read.has_value()) << read.error().message;
        std::vector<std::string> names;
        for (const NativeContact& contact : read->contacts)
            names.push_back(contact.name);
        EXPECT_EQ(names, c.names);
        EXPECT_EQ(read->unfinished, c.unfinished);
        // No case has nameless cards or hits the cap, so an unfinished file is the only possible
        // warning, and the warning count matches unfinished.
        EXPECT_EQ(left_out_warnings(*read, kMaxAddressBookBytes).size(), c.unfinished);
    });
}

// Cards numbered one digit long all have the same length, which is what lets the cap test below
// count in whole cards.
std::string numbered_cards(int from, int count) {
    std::string text;
    for (int i = from; i < from + count; ++i)
        text += "BEGIN:VCARD\nFN:Card " + std::to_string(i) + "\nEND:VCARD\n";
    return text;
}

// Six equal cards of n bytes each, split three per file. Each n here is 12 + 10 + 10 = 32 bytes. A
// cap of 4n + n/2 = 144 keeps four cards, and a cap of exactly 3n = 96 still sets cut, because
// reaching the cap counts as cutting even though the second file was never begun.
TEST(AddressBook, TheCapLeavesOutWholeCardsAndTellsSo) {
    kithward_test::TempWorkspace home(kithward_test::TempWorkspace::Manifest::None);
    const std::string card = numbered_cards(0, 1);  // every card below is as long
    home.write_file("book/a.vcf", numbered_cards(0, 3));
    home.write_file("book/b.vcf", numbered_cards(3, 3));
    struct Case {
        std::string name;
        std::size_t cap;
        std::size_t contacts;
        bool cut;
    };
    const std::size_t n = card.size();
    const Case cases[] = {
        {"all within", 6 * n, 6, false},
        {"far above", 1 << 20, 6, false},
        {"one byte short", 6 * n - 1, 5, true},
        {"half a card into the second file", 4 * n + n / 2, 4, true},
        {"exactly the first file", 3 * n, 3, true},
        {"inside the first card", n / 2, 0, true},
    };
    kithward_test::for_each_case(cases, [&](const auto& c) {
        auto read = read_contacts_at(home.path("book"), c.cap);
        ASSERT_TRUE(read.has_value()) << read.error().message;
        EXPECT_EQ(read->contacts.size(), c.contacts);
        EXPECT_EQ(read->cut, c.cut);
        // Names must follow file order and then card order, so a.vcf's cards come before b.vcf's.
        for (std::size_t i = 0; i < read->contacts.size(); ++i)
            EXPECT_EQ(read->contacts[i].name, "Card " + std::to_string(i));
    });
    using Warnings = std::vector<std::pair<std::string, std::string>>;
    // A hand-built ContactsRead tests the warnings apart from any file.
    ContactsRead read;
    read.unfinished = 2;
    // Two unfinished files give one warning that states the count, not one warning per file.
    EXPECT_EQ(left_out_warnings(read, kMaxAddressBookBytes),
              (Warnings{{"contacts_card_unfinished",
                         "2 个通讯录文件在最后一张名片结束前中断（缺少 END:VCARD），"
                         "这张名片未读取。"}}));
    read.unfinished = 0;
    read.contacts.resize(12);
    // Twelve contacts with nothing left out give no warning at all.
    EXPECT_EQ(left_out_warnings(read, kMaxAddressBookBytes), Warnings{});
    read.cut = true;
    read.without_name = 3;
    // The cut warning states the cap in MiB and how many contacts were read, and it comes before
    // the nameless-card warning.
    EXPECT_EQ(left_out_warnings(read, kMaxAddressBookBytes),
              (Warnings{{"contacts_truncated",
                         "通讯录超过 256 MiB 的读取上限，只读取了前 12 位联系人，其余名片未读取。"},
                        {"contacts_without_name", "3 张名片没有姓名，未列出。"}}));
}

// Opens the FIFO for writing and closes it, so that a reader blocked in opening it
// goes on (and reads its end).
void release_fifo_readers(const std::filesystem::path& fifo) {
    // O_NONBLOCK makes this open return at once. With no reader waiting it fails, and there is
    // nothing to close.
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0)
        ::close(fd);
}

// The card is a symbolic link that another thread keeps pointing at a real file or at a FIFO.
// Every read must end with the cards or a refusal, not hang opening the FIFO.
TEST(AddressBook, ACardSwappedForAFifoWhileItIsReadNeverHoldsTheRead) {
    kithward_test::TempWorkspace home(kithward_test::TempWorkspace::Manifest::None);
    home.write_file("real.vcf", numbered_cards(0, 200));
    const std::filesystem::path fifo = home.path("pipe.vcf");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::filesystem::create_directories(home.path("book"));
    const std::filesystem::path card = home.path("book/a.vcf");
    // The card starts as a link to a file holding 200 cards.
    std::filesystem::create_symlink(home.path("real.vcf"), card);

    // Another program swaps the card's link between the file and a FIFO, as fast as it can.
    std::atomic<bool> stop{false};
    // Each turn makes a new link beside the card and renames it over the card, so the card name
    // always exists and points at one target or the other. Errors are ignored because the race is
    // the point.
    std::thread swapper([&] {
        const std::filesystem::path next = home.path("book/.next");
        for (bool to_fifo = true; !stop; to_fifo = !to_fifo) {
            std::error_code ignored;
            std::filesystem::remove(next, ignored);
            std::filesystem::create_symlink(to_fifo ? fifo : home.path("real.vcf"), next, ignored);
            std::filesystem::rename(next, card, ignored);
        }
    });
    // Reads for a while; each must end promptly, with the cards or a refusal.
    auto reads = std::async(std::launch::async, [&] {
        int completed = 0, refused = 0;
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
        while (std::chrono::steady_clock::now() < until) {
            auto read = read_contacts_at(home.path("book"));
            if (read) {
                // A read that ends sees either every card or none, never part of the file.
                EXPECT_TRUE(read->contacts.size() == 200u || read->contacts.empty());
                ++completed;
            } else {
                // A refused read must name the card file it refused.
                EXPECT_NE(read.error().message.find("a.vcf"), std::string::npos)
                    << read.error().message;
                ++refused;
            }
        }
        return std::pair(completed, refused);
    });
    bool held = false;
    // A read still running after ten seconds is taken as stuck on the FIFO. Opening the FIFO for
    // writing releases it, so the test reports the hold instead of hanging.
    while (reads.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        held = true;  // a read waits on the FIFO: let it go so that the test can end
        release_fifo_readers(fifo);
    }
    // The swapper is stopped only once every read has ended, so reads race it the whole time.
    stop = true;
    swapper.join();
    EXPECT_FALSE(held) << "a read was held by the FIFO";
    const auto [completed, refused] = reads.get();
    // More than ten reads in the 1.5-second window shows they kept finishing promptly.
    EXPECT_GT(completed + refused, 10);
}

}  // namespace
}  // namespace kithward_lib::platform::contacts
