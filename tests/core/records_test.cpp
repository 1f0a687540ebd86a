// The records the two passes share and the tables that hold them.
#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "build_index.hpp"
#include "file_tokenizer.hpp"
#include "footnote_index.hpp"
#include "markdown_scan.hpp"
#include "number_set.hpp"
#include "number_table.hpp"
#include "offset_list.hpp"
#include "rising_lists.hpp"

// The two passes meet only through these records; their lengths must add up
// to the input's bytes.
TEST(BuildIndex, RecordsEveryChunk) {
    // A builder on its own takes its numbers from the process-wide counter,
    // which renumbering otherwise sets for it.
    footnote_counter() = 0;
    offset_list offsets;
    footnote_index index;
    index_notes notes;
    build_index builder(std::string("@footnotes:"), &offsets, &index, &notes);
    for (const char* chunk : {"A", "[2] b", "[1] c\n@footnotes:\n", "[2] two\n", "[1] one\n"})
        builder(chunk);

    const std::vector<std::pair<std::uint32_t, std::uint32_t>> expected = {
        {0, 1}, {2, 2}, {1, 15}, {2, 5}, {1, 5}};
    std::vector<std::pair<std::uint32_t, std::uint32_t>> got;
    for (const auto& r : offsets)
        got.emplace_back(r.number, r.length);
    EXPECT_EQ(got, expected);
    ASSERT_NE(index.find(1), nullptr);
    ASSERT_NE(index.find(2), nullptr);
    EXPECT_EQ(index.find(1)->new_number, 2u);
    EXPECT_EQ(index.find(2)->new_number, 1u);
    EXPECT_EQ(index.find(1)->occurrences, 2u);
    EXPECT_EQ(index.find(0)->occurrences, 1u);
    EXPECT_EQ(index.find(3), nullptr);
}

// Records are packed in several encodings and in blocks: each encoding's
// edge must give back what was put in, read in order and from any record,
// across the places kept every 64 records and across blocks.
TEST(OffsetList, GivesBackEveryRecord) {
    const footnote_offset edges[] = {
        {0, 0},
        {0, 127},
        {0, 128},
        {0, 4095},
        {0, 4096},
        {0, 4294967295u},
        {1, 0},
        {1, 63},
        {1, 64},
        {65535, 63},
        {65536, 63},
        {524287, 1023},
        {524288, 0},
        {1, 1024},
        {4294967295u, 0},
        {4294967295u, 511},
        {7, 512},
        {65535, 0},
        {0, 63},
        {0, 64},
        {16777215, 63},
        {16777216, 63},
        {1, 1023},
        {16777215, 64},
        {67108863, 511},
        {67108864, 511},
        {67108863, 512},
        {4294967295u, 1023},
        {4294967295u, 1024},
        {524287, 1024},
    };
    std::vector<footnote_offset> put;
    // Enough records to fill several blocks, all encodings mixed.
    for (std::size_t i = 0; i < 60000; ++i)
        put.push_back(edges[i % std::size(edges)]);
    offset_list list;
    for (const auto& r : put)
        list.push_back(r);
    ASSERT_EQ(list.size(), put.size());

    std::size_t at = 0;
    for (auto it = list.begin(); it != list.end(); ++it, ++at) {
        ASSERT_EQ(it.position(), at);
        ASSERT_EQ(it->number, put[at].number) << "record " << at;
        ASSERT_EQ(it->length, put[at].length) << "record " << at;
    }
    EXPECT_EQ(at, put.size());
    for (const std::size_t r :
         {std::size_t{0}, std::size_t{1}, std::size_t{63}, std::size_t{64}, std::size_t{65}, std::size_t{127},
          std::size_t{128}, std::size_t{20001}, put.size() - 1}) {
        SCOPED_TRACE(r);
        EXPECT_EQ(list[r].number, put[r].number);
        EXPECT_EQ(list[r].length, put[r].length);
        auto it = list.from(r);
        EXPECT_EQ(it.position(), r);
        ++it;
        EXPECT_EQ(it == list.end(), r + 1 == put.size());
        if (r + 1 < put.size()) {
            EXPECT_EQ(it->length, put[r + 1].length);
        }
    }
    EXPECT_TRUE(list.from(put.size()) == list.end());
}

// A table by number grows by doubling even where the room the document has
// shown binds it: grown just enough each time, it was copied again for
// nearly every new number, and a document of 250,000 notes cost quadratic
// time. Numbers come in rising, the room one larger each time.
TEST(NumberTable, GrowsGeometricallyWithinItsRoom) {
    number_table<std::uint32_t> table;
    std::size_t growths = 0;
    std::size_t size = 0;
    const std::uint32_t count = 300000;
    for (std::uint32_t n = 1; n <= count; ++n) {
        const bool taken = table.take_in(n, std::uint64_t{n} + 1000, 0);
        if (taken)
            *table.slot(n) = n;
        if (table.size() != size) {
            ++growths;
            size = table.size();
        }
    }
    EXPECT_LE(growths, 40u);
    // Every number taken in keeps its slot through the growths.
    for (std::uint32_t n = 1; n <= count; ++n)
        if (const std::uint32_t* slot = table.slot(n)) {
            ASSERT_TRUE(*slot == n || *slot == 0) << n;
        }
    EXPECT_NE(table.slot(count), nullptr);
}

// An empty document still makes one empty chunk, so printing has a record.
TEST(BuildIndex, EmptyDocumentHasOneRecord) {
    offset_list offsets;
    footnote_index index;
    index_notes notes;
    build_index builder(std::string("@footnotes:"), &offsets, &index, &notes);
    std::istringstream in("");
    file_tokenizer begin(&in, '[');
    std::for_each(begin, file_tokenizer(nullptr, '\n'), builder);
    ASSERT_EQ(offsets.size(), 1u);
    EXPECT_EQ(offsets.front().number, 0u);
    EXPECT_EQ(offsets.front().length, 0u);
}

// Entries are found wherever they live: 0 in its own slot, numbers of
// pages in their page, numbers spread thinly over the range in the hash
// table, and entries of a page taken after its numbers went to the hash
// table move into it without losing a count or a new number.
TEST(FootnoteIndex, KeepsEveryEntryWhereverItLives) {
    footnote_index index;
    EXPECT_EQ(index.find(0), nullptr);
    EXPECT_EQ(index.find(7), nullptr);
    ++index[0].occurrences;
    for (std::uint32_t n = 1; n <= 1000; ++n)
        index[n].occurrences += n;
    // One number on each of many pages: past the first few pages, these
    // stay in the hash table.
    const std::uint32_t spread = 1u << 20;
    for (std::uint32_t k = 1; k < 2000; ++k) {
        footnote& entry = index[k * spread + 5];
        entry.occurrences += 2;
        entry.new_number = k;
    }
    ASSERT_NE(index.find(0), nullptr);
    EXPECT_EQ(index.find(0)->occurrences, 1u);
    EXPECT_EQ(index.find(1001), nullptr);
    for (std::uint32_t n = 1; n <= 1000; ++n)
        ASSERT_EQ(index.find(n)->occurrences, n) << n;
    // Filling one of those pages densely takes the page; the number that
    // waited in the hash table moves to it with its entry.
    const std::uint32_t page = 1500 * spread;
    for (std::uint32_t n = page + 6; n < page + 4096; ++n)
        ++index[n].occurrences;
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        for (std::uint32_t k = 1; k < 2000; ++k) {
            const footnote* entry = index.find(k * spread + 5);
            ASSERT_NE(entry, nullptr) << k;
            ASSERT_EQ(entry->occurrences, 2u) << k;
            ASSERT_EQ(entry->new_number, k) << k;
            EXPECT_EQ(index.find(k * spread + 6) != nullptr, k == 1500) << k;
        }
        // Changed through the page, it stays changed.
        ++index[page + 5].occurrences;
        --index[page + 5].occurrences;
    }
    EXPECT_EQ(index.find(page + 5)->occurrences, 2u);
}

// The lists per note keep offsets and record places as their low 32 bits
// and the high bits where they change: past 4 GiB, across several changes
// of the high bits and at the very first entry, every value comes back, and
// so does a run of blanks too long for its field.
TEST(PackedLists, GiveBackOffsetsPastFourGigabytes) {
    const std::uint64_t g = std::uint64_t{1} << 32;
    const std::uint64_t offsets[] = {5, g - 1, g, g + 7, g + 7, 3 * g, 3 * g + 1, 7 * g + 12345};
    citation_list cited;
    std::uint32_t n = 1;
    for (const std::uint64_t at : offsets)
        cited.push_back({n++, at});
    ASSERT_EQ(cited.size(), std::size(offsets));
    std::size_t i = 0;
    for (const auto& [number, offset] : cited) {
        SCOPED_TRACE(i);
        EXPECT_EQ(number, i + 1);
        EXPECT_EQ(offset, offsets[i]);
        ++i;
    }

    for (const bool places : {true, false}) {
        SCOPED_TRACE(places);
        definition_list defs;
        defs.keep_places(places);
        const std::uint64_t long_blanks = std::uint64_t{3} << 31;
        for (std::size_t k = 0; k < std::size(offsets); ++k) {
            const std::uint64_t blanks = k == 3 ? long_blanks : k % 2;
            const std::uint64_t at = offsets[k] + long_blanks;
            defs.push_back({static_cast<std::uint32_t>(k + 10), at - blanks, at, offsets[k] / 2, k % 3 == 0});
        }
        ASSERT_EQ(defs.size(), std::size(offsets));
        for (std::size_t k = 0; k < std::size(offsets); ++k) {
            SCOPED_TRACE(k);
            const auto d = defs[k];
            const std::uint64_t at = offsets[k] + long_blanks;
            EXPECT_EQ(d.number, k + 10);
            EXPECT_EQ(d.offset, at);
            EXPECT_EQ(d.begins_line, k % 3 == 0);
            if (places) {
                EXPECT_EQ(d.line_start, at - (k == 3 ? long_blanks : k % 2));
                EXPECT_EQ(d.record, offsets[k] / 2);
            }
        }
        EXPECT_EQ(defs.back().offset, offsets[std::size(offsets) - 1] + long_blanks);
    }
}

// A walk through the entries meets every entry once, wherever it lives, and
// an entry that moved from the hash table to its page only once.
TEST(FootnoteIndex, AnyOfMeetsEveryEntryOnce) {
    footnote_index index;
    std::vector<std::uint32_t> numbers = {0, 1, 4095, 4096, 4294967295u};
    for (std::uint32_t k = 1; k < 500; ++k)
        numbers.push_back(k * 8000000u + 3);
    // A page filled after some of its numbers went to the hash table.
    for (std::uint32_t n = 3000000000u; n < 3000000000u + 4096; n += 2)
        numbers.push_back(n);
    for (const std::uint32_t n : numbers)
        ++index[n].occurrences;
    std::vector<std::uint32_t> met;
    EXPECT_FALSE(index.any_of([&](std::uint32_t n, const footnote& entry) {
        EXPECT_EQ(entry.occurrences, 1u) << n;
        met.push_back(n);
        return false;
    }));
    std::sort(met.begin(), met.end());
    std::sort(numbers.begin(), numbers.end());
    EXPECT_EQ(met, numbers);
    EXPECT_TRUE(index.any_of([](std::uint32_t n, const footnote&) { return n == 4294967295u; }));
}

// Numbers spread over the whole range wait in the hash table, whose parts
// grow again and again; pages taken between the growths move some of their
// entries out. Through it all every entry keeps its counts, one entry per
// number, and a number looked up again makes no second one.
TEST(FootnoteIndex, KeepsEntriesThroughTheHashTablesGrowth) {
    footnote_index index;
    std::vector<std::uint32_t> numbers;
    // The pages taken without waiting, one number each.
    for (std::uint32_t p = 0; p < 256; ++p)
        numbers.push_back(p * 1024 + 1);
    std::uint32_t spread = 12345;
    const auto scatter = [&](std::size_t count) {
        for (std::size_t k = 0; k < count; ++k) {
            spread = spread * 1664525u + 1013904223u;
            if (spread >= 256 * 1024)
                numbers.push_back(spread);
        }
    };
    const auto fill_page = [&](std::uint32_t page) {
        for (std::uint32_t i = 0; i < 1024; i += 3)
            numbers.push_back(page * 1024 + i);
    };
    scatter(60000);
    for (std::uint32_t page = 1000; page < 4000000; page += 97331)
        fill_page(page);
    scatter(60000);
    for (std::uint32_t page = 2000; page < 4000000; page += 99991)
        fill_page(page);
    scatter(60000);
    std::vector<std::uint32_t> distinct = numbers;
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    for (const std::uint32_t n : numbers) {
        footnote& entry = index[n];
        ++entry.occurrences;
        entry.new_number = n ^ 0x5A5A5A5Au;
    }
    // Looked up again, in another order, after every growth.
    for (auto n = numbers.rbegin(); n != numbers.rend(); ++n)
        ++index[*n].occurrences;
    std::vector<std::uint32_t> counted(distinct.size(), 0);
    for (const std::uint32_t n : numbers)
        counted[static_cast<std::size_t>(std::lower_bound(distinct.begin(), distinct.end(), n) -
                                         distinct.begin())] += 2;
    for (std::size_t k = 0; k < distinct.size(); ++k) {
        const footnote* entry = index.find(distinct[k]);
        ASSERT_NE(entry, nullptr) << distinct[k];
        ASSERT_EQ(entry->occurrences, counted[k]) << distinct[k];
        ASSERT_EQ(entry->new_number, distinct[k] ^ 0x5A5A5A5Au) << distinct[k];
    }
    std::vector<std::uint32_t> met;
    index.any_of([&](std::uint32_t n, const footnote&) {
        met.push_back(n);
        return false;
    });
    std::sort(met.begin(), met.end());
    EXPECT_EQ(met, distinct);
}
// Texts of digits are kept by their value while the values stay near the
// count of texts, others by hash; a text of digits first seen past that
// range is hashed, and is found there once the range has grown past it.
// Each distinct text keeps one number, from 0 in the order first seen.
TEST(KeyTable, EachTextKeepsOneNumberWhereverItIsKept) {
    std::vector<std::string> texts = {"70000",     "1",          "01",  "0",       "intro",
                                      "999999999", "1000000000", "12a", "\xC3\x9F"};
    for (int k = 2; k < 120; ++k)
        texts.push_back(std::to_string(k * 7));
    // By now the range holds 69999 and 70000: 70000 is in the hash.
    texts.insert(texts.end(), {"69999", "70000", "01", "1000000000", "12a", "intro"});
    key_table table;
    std::vector<std::string> distinct;
    for (int pass = 0; pass < 2; ++pass)
        for (const std::string& text : texts) {
            SCOPED_TRACE(text);
            const auto seen = std::find(distinct.begin(), distinct.end(), text);
            const auto expected = static_cast<std::uint32_t>(seen - distinct.begin());
            if (seen == distinct.end())
                distinct.push_back(text);
            EXPECT_EQ(table.intern(text), expected);
            EXPECT_EQ(table.find(text), expected);
            EXPECT_EQ(table.text(expected), text);
        }
    EXPECT_EQ(table.size(), distinct.size());
    for (const char* absent : {"70001", "02", "00", "x", "", "7000"})
        EXPECT_EQ(table.find(absent), key_table::npos) << absent;
}

// References are packed by the lengths of their numbers: every length, one
// byte to ten, comes back as it went in, in blocks' middles and across
// their ends.
TEST(ReferenceList, GivesBackEveryReference) {
    std::vector<markdown_reference> in;
    std::uint64_t bracket = 0;
    for (std::uint32_t k = 0; k < 60000; ++k) {
        const unsigned bits = (k * 7) % 32;
        bracket += (std::uint64_t{1} << (k % 50)) + k % 3;
        if (k == 59999)
            bracket = ~std::uint64_t{0};
        in.push_back({bracket, static_cast<std::uint32_t>((std::uint64_t{1} << bits) - 1 + k % 2),
                      k % 5 == 0 ? 0xFFFFFFFF : k % 300});
    }
    reference_list list;
    for (const auto& r : in)
        list.push_back(r);
    EXPECT_EQ(list.size(), in.size());
    reference_list::reader reader(list);
    markdown_reference r{};
    for (std::size_t k = 0; k < in.size(); ++k) {
        ASSERT_TRUE(reader.next(r)) << k;
        ASSERT_EQ(r.bracket, in[k].bracket) << k;
        ASSERT_EQ(r.label, in[k].label) << k;
        ASSERT_EQ(r.follow, in[k].follow) << k;
    }
    EXPECT_FALSE(reader.next(r));
}

// The numbers a document writes with leading zeros: each kept once, however
// often it is added, through every growth of the table, and none other
// found; numbers that share their slots' hash bits among them.
TEST(NumberSet, KeepsEachNumberOnce) {
    number_set set;
    EXPECT_TRUE(set.empty());
    EXPECT_FALSE(set.contains(7));
    std::vector<std::uint32_t> added;
    for (std::uint32_t k = 1; k <= 5000; ++k)
        added.push_back(k % 2 == 1 && k < 4096 ? k << 20 : k);
    added.push_back(4294967295u);
    for (int round = 0; round < 3; ++round)
        for (const std::uint32_t n : added)
            set.insert(n);
    EXPECT_EQ(set.size(), added.size());
    for (const std::uint32_t n : added)
        EXPECT_TRUE(set.contains(n)) << n;
    for (const std::uint32_t n : {3u, 5001u, 10002u, 4294967294u})
        EXPECT_FALSE(set.contains(n)) << n;
    std::vector<std::uint32_t> met;
    set.any_of([&](std::uint32_t n) {
        met.push_back(n);
        return false;
    });
    std::sort(met.begin(), met.end());
    std::sort(added.begin(), added.end());
    EXPECT_EQ(met, added);
    number_set copy;
    copy.insert(3);
    copy.insert_all(set);
    EXPECT_EQ(copy.size(), added.size() + 1);
    EXPECT_TRUE(copy.contains(3) && copy.contains(4294967295u));
}

// Numbers in arithmetic series whose step is one at which a multiplicative
// hash barely moves (a Fibonacci number, for a factor of the golden ratio)
// still spread over the hash table: a look-up reads a few slots, not a run
// of a whole series.
TEST(FootnoteIndex, SeriesOfNumbersSpreadOverTheHashTable) {
    footnote_index index;
    for (std::uint32_t n = 1; n <= 300; ++n)
        ++index[n * 1048576].occurrences;
    std::vector<std::uint32_t> numbers;
    for (const std::uint32_t step : {9227465u, 14930352u, 24157817u}) {
        const std::size_t until = numbers.size() + 20000;
        for (std::uint64_t from = 7; numbers.size() < until; from += 12345)
            for (std::uint64_t n = from; n <= UINT32_MAX && numbers.size() < until; n += step)
                numbers.push_back(static_cast<std::uint32_t>(n));
    }
    for (const std::uint32_t n : numbers)
        ++index[n].occurrences;
    std::size_t longest = 0;
    std::size_t total = 0;
    for (const std::uint32_t n : numbers) {
        ASSERT_NE(index.find(n), nullptr) << n;
        longest = std::max(longest, index.probes(n));
        total += index.probes(n);
    }
    EXPECT_LT(longest, 400u);
    EXPECT_LT(total, 4 * numbers.size());
}
