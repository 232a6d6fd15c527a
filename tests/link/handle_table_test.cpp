// The generation-counted handle table both libraries keep their handles in.
#include "qdx_handle_table.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

namespace {

// Holds only an id, so a test can tell which object a token leads back to.
struct Thing {
    int id = 0;
};
// Declared but never defined. Tokens are opaque pointers whose bits carry a slot and a generation,
// and they are never dereferenced.
struct Token;
using Table = qdxsys::HandleTable<Thing, Token *>;

// Turns any integer into a token, for probing the table with values it never issued.
Token *madeUp(uintptr_t value)
{
    return reinterpret_cast<Token *>(value);
}

TEST(HandleTable, ATokenFindsItsObjectUntilRemoved)
{
    Table table;
    auto thing = std::make_shared<Thing>(Thing{7});
    Token *token = table.add(thing);
    ASSERT_NE(token, nullptr);
    EXPECT_EQ(table.find(token), thing);
    EXPECT_EQ(table.remove(token), thing);
    EXPECT_EQ(table.find(token), nullptr);
    // A second remove of the same token finds nothing and must not free anything.
    EXPECT_EQ(table.remove(token), nullptr) << "removed twice";
}

// A slot freed and taken again never gives back a token seen before, so a
// stale token never reaches the new object.
TEST(HandleTable, TokensAreNeverReused)
{
    Table table;
    std::set<Token *> seen;
    // Two of every three things are removed at once, so over 1000 adds slots are freed and taken
    // again many times.
    for (int i = 0; i < 1000; ++i) {
        Token *token = table.add(std::make_shared<Thing>(Thing{i}));
        ASSERT_TRUE(seen.insert(token).second) << "token handed out twice at " << i;
        if (i % 3 != 0) {
            ASSERT_NE(table.remove(token), nullptr);
        }
    }
    for (Token *token : seen) {
        const auto found = table.find(token);
        // Only things whose id is a multiple of 3 were kept; any other id found would mean an old
        // token reached a later occupant of its slot.
        if (found) {
            EXPECT_EQ(found->id % 3, 0);
        }
    }
}

TEST(HandleTable, MadeUpTokensFindNothing)
{
    Table table;
    Token *token = table.add(std::make_shared<Thing>());
    const auto value = reinterpret_cast<uintptr_t>(token);
    // The low kSlotBits bits select the slot and the bits above carry the generation, as the cases
    // below rely on.
    const uintptr_t slotMask = (uintptr_t{1} << Table::kSlotBits) - 1;
    // Each value differs from the live token in one way. For example, adding 1 << kSlotBits keeps
    // the slot but changes the generation.
    const uintptr_t cases[] = {0,
                               1,
                               value + 1,                                   // a slot not in use
                               value + (uintptr_t{1} << Table::kSlotBits),  // another generation
                               value & slotMask,                            // generation 0
                               UINTPTR_MAX};
    for (const uintptr_t made : cases) {
        EXPECT_EQ(table.find(madeUp(made)), nullptr) << made;
        EXPECT_EQ(table.remove(madeUp(made)), nullptr) << made;
    }
    EXPECT_NE(table.find(token), nullptr) << "a made-up remove must not free a real slot";
}

TEST(HandleTable, FindIfGivesTheTokenOfAMatch)
{
    Table table;
    Token *a = table.add(std::make_shared<Thing>(Thing{1}));
    Token *b = table.add(std::make_shared<Thing>(Thing{2}));
    EXPECT_EQ(table.findIf([](const Thing &t) { return t.id == 2; }), b);
    EXPECT_EQ(table.findIf([](const Thing &t) { return t.id == 3; }), nullptr);
    ASSERT_NE(table.remove(a), nullptr);
    EXPECT_EQ(table.findIf([](const Thing &t) { return t.id == 1; }), nullptr);
}

TEST(HandleTable, AFullTableRefusesAndRecovers)
{
    Table table;
    std::vector<Token *> tokens;
    for (std::size_t i = 0; i < Table::kMaxSlots; ++i)
        tokens.push_back(table.add(std::make_shared<Thing>()));
    // With every slot taken, add refuses with a null token rather than growing.
    EXPECT_EQ(table.add(std::make_shared<Thing>()), nullptr);
    ASSERT_NE(table.remove(tokens[5]), nullptr);
    // Freeing one slot lets the next add succeed again.
    EXPECT_NE(table.add(std::make_shared<Thing>()), nullptr);
}

}  // namespace
