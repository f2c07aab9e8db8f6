// Every type of the table at once: its counts, a write-read-write round trip of every document
// filled from the table, and the failing allocator at every allocation of create, the copying
// setters and the round trip.
#include "BindingFixture.h"
#include "TableFill.h"

#include <cstring>

namespace bindingtest {
namespace {

// Adds the two halves of a round trip, with the empty string and NULL standing for failure, so
// that the tests can chain them even while allocations fail.
class TableTest : public BindingTest {
protected:
    // Writes a record as the dispatcher does; "" when no element came back.
    std::string write(const adb::CatalogueEntry& entry, void* object) {
        return text(entry.ops->serialize(object, env, nullptr, nullptr, AXIS2_TRUE, nullptr, nullptr));
    }
    // Reads text into a new record of the entry's type; NULL (freed) when reading failed.
    void* read(const adb::CatalogueEntry& entry, const std::string& xml) {
        axiom_node_t* node = axiom_node_create_from_buffer(env, xml.c_str());
        if (!node) return nullptr;
        void* object = entry.ops->create(env);
        // Reading gets its own cursor, which it may move; node keeps the root, so the whole tree
        // can be released afterwards.
        axiom_node_t* at = node;
        if (object && entry.ops->deserialize(object, env, &at, nullptr, AXIS2_FALSE) != AXIS2_SUCCESS) {
            entry.ops->free(object, env);
            object = nullptr;
        }
        // The tree goes while the record lives on, so a record must not point into the text it was
        // read from.
        axiom_node_free_tree(node, env);
        return object;
    }
};

TEST_F(TableTest, TheTableHoldsEveryTypeOfTheService) {
    int global = 0, empty = 0, named = 0, enums = 0, strings = 0;
    for (size_t i = 0; i < adb::kCatalogueSize; ++i) {
        const adb::CatalogueEntry& e = adb::kCatalogue[i];
        if (e.global) ++global;
        if (e.complex && e.complex->shape == adb::Shape::Empty) ++empty;
        if (e.complex && !e.global) ++named;
        if (e.simple && e.simple->literals) ++enums;
        if (e.simple && !e.simple->literals) ++strings;
    }
    // The groups add up: 65 global, 8 named, 15 enumerations and 2 strings make 90. The 27 empty
    // types are already counted among the complex ones. A type added to the table needs its counts
    // changed here.
    EXPECT_EQ(adb::kCatalogueSize, 90u);
    EXPECT_EQ(global, 65);
    EXPECT_EQ(empty, 27);
    EXPECT_EQ(named, 8);
    EXPECT_EQ(enums, 15);
    EXPECT_EQ(strings, 2);
}

TEST_F(TableTest, EveryDocumentWrittenReadsBackAndWritesTheSameText) {
    for (size_t i = 0; i < adb::kCatalogueSize; ++i) {
        const adb::CatalogueEntry& e = adb::kCatalogue[i];
        // Only global entries are written as documents of their own; the others take part where a
        // global one contains them.
        if (!e.global) continue;
        SCOPED_TRACE(e.xml_name);
        void* object = filled(e, env);
        std::string first = write(e, object);
        // Released before the text is read back, so the second record cannot lean on the first.
        e.ops->free(object, env);
        ASSERT_NE(first, "");
        // Searching backwards from position 0 finds only a match at the very start. The space
        // after the name rules out a longer name that begins the same way.
        EXPECT_EQ(first.rfind(std::string("<n:") + e.xml_name + " ", 0), 0u) << first;
        void* back = read(e, first);
        ASSERT_NE(back, nullptr) << first;
        EXPECT_EQ(write(e, back), first);
        e.ops->free(back, env);
    }
    EXPECT_TRUE(messages().empty()) << messages().front();
    EXPECT_EQ(leaked(), 0);
}

TEST_F(TableTest, CreateRunsOutOfMemoryAtEachAllocationAndLeavesNothing) {
    for (size_t i = 0; i < adb::kCatalogueSize; ++i) {
        const adb::CatalogueEntry& e = adb::kCatalogue[i];
        // Moves the failure one allocation further in each round until create succeeds. A create
        // with three allocations fails at n = 0, 1 and 2 and ends the loop at n = 3.
        for (long n = 0;; ++n) {
            env.resetError();
            env.allocator().failAfter(n);
            void* object = e.ops->create(env);
            // Switched off before anything else runs, so that neither free nor the next round's
            // preparation meets a failing allocator.
            env.allocator().failAfter(soapengine::testkit::FailingAllocator::kNeverFail);
            if (object) {
                e.ops->free(object, env);
                break;
            }
            EXPECT_EQ(env.errorNumber(), AXIS2_ERROR_NO_MEMORY) << e.xml_name << " at " << n;
        }
    }
    EXPECT_EQ(leaked(), 0);
}

TEST_F(TableTest, CopyingSettersReportTheirMemoryTexts) {
    for (size_t i = 0; i < adb::kCatalogueSize; ++i) {
        const adb::CatalogueEntry& e = adb::kCatalogue[i];
        void* object = e.ops->create(env);
        if (e.simple) {
            clearLog();
            // The very first allocation fails, so a setter that copies its value cannot succeed.
            env.allocator().failAfter(0);
            EXPECT_EQ(adb::set_value(*e.simple, object, env, "x"), AXIS2_FAILURE);
            if (e.simple->literals) {
                EXPECT_EQ(adb::set_enum(*e.simple, object, env, 0), AXIS2_FAILURE);
            }
            env.allocator().failAfter(soapengine::testkit::FailingAllocator::kNeverFail);
            Lines expected{std::string("Error allocating memeory for ") + e.xml_name};
            // An enumeration was set twice above, as text and by index, and each way reports in
            // its own words; the list is compared in that order.
            if (e.simple->literals) expected.push_back(std::string("Error allocating memory for ") + e.xml_name);
            EXPECT_EQ(messages(), expected);
            EXPECT_TRUE(adb::is_value_nil(*e.simple, object, env));
        } else {
            for (size_t k = 0; k < e.complex->count; ++k) {
                const adb::Property& p = e.complex->properties[k];
                // Only strings and int arrays are tested here; other properties are passed over.
                if (p.kind != adb::Kind::String && !(p.array && p.kind == adb::Kind::Int)) continue;
                clearLog();
                env.allocator().failAfter(0);
                if (p.array) {
                    EXPECT_EQ(adb::add_int(*e.complex, k, object, env, 1), AXIS2_FAILURE);
                    env.allocator().failAfter(soapengine::testkit::FailingAllocator::kNeverFail);
                    EXPECT_EQ(messages(), Lines{std::string("Failed in allocatting memory for ") + p.name});
                    continue;
                }
                EXPECT_EQ(adb::set_string(*e.complex, k, object, env, "x"), AXIS2_FAILURE);
                env.allocator().failAfter(soapengine::testkit::FailingAllocator::kNeverFail);
                EXPECT_EQ(messages(), Lines{std::string("Error allocating memeory for ") + p.name}) << e.xml_name;
                // A failed copy must leave the property unset, not half set.
                EXPECT_TRUE(adb::is_nil(*e.complex, k, object, env));
            }
        }
        e.ops->free(object, env);
    }
    EXPECT_EQ(leaked(), 0);
}

TEST_F(TableTest, ARoundTripRunningOutOfMemoryAtEachStepFailsCleanly) {
    for (size_t i = 0; i < adb::kCatalogueSize; ++i) {
        const adb::CatalogueEntry& e = adb::kCatalogue[i];
        if (!e.global) continue;
        void* object = filled(e, env);
        // The reference text, made while memory is plentiful. A round counts as successful only
        // when it produces exactly this.
        std::string expected = write(e, object);
        e.ops->free(object, env);
        for (long n = 0;; ++n) {
            env.allocator().failAfter(n);
            void* source = filled(e, env);
            // A partly filled record may still be written, giving a shorter but readable document.
            // That is why success is judged by the final text and not by the steps having returned
            // something.
            std::string first = source ? write(e, source) : "";
            if (source) e.ops->free(source, env);
            // Each step runs only if the one before gave a result, and each record is released in
            // any case, so every round must end with the number of live blocks it began with.
            void* back = first.empty() ? nullptr : read(e, first);
            std::string second = back ? write(e, back) : "";
            if (back) e.ops->free(back, env);
            env.allocator().failAfter(soapengine::testkit::FailingAllocator::kNeverFail);
            axutil_error_set_error_message(env.env()->error, nullptr);  // a parse failure's text
            ASSERT_EQ(env.allocator().liveBlocks(), liveAtStart_) << e.xml_name << " at " << n;
            if (second == expected) break;
            // Keeps a type whose round trip never reproduces the text from looping forever.
            ASSERT_LT(n, 100000) << e.xml_name;
        }
    }
}

}  // namespace
}  // namespace bindingtest
