// Out of memory: every operation, run with an allocator that fails after 0, 1, 2 ...
// allocations, either succeeds or reports AXIS2_ERROR_NO_MEMORY, and never leaks.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

#include "axiom.h"
#include "axis2_msg_ctx.h"
#include "soap_engine_testkit.h"

using soapengine::testkit::FailingAllocator;
using soapengine::testkit::TestEnv;

namespace {

// Ends the search for an operation that never succeeds. The last budget tried is 4999, so an
// operation that needs more allocations than that would be reported as failing.
constexpr long kMaxBudget = 5000;

struct Operation {
    const char* name;
    bool setsErrorNumber;  // axutil_hash_set has no environment to report through
    // The result steers exhaust: false means try again with one more allocation, true ends the
    // search.
    std::function<bool(const axutil_env_t*)> run;  // frees whatever it made, success or not
};

// Found by GoogleTest through argument-dependent lookup, so a failing parameter is printed by its
// name and not as raw bytes.
void PrintTo(const Operation& op, std::ostream* os) { *os << op.name; }

// Raises the budget by one until the operation succeeds. One that needs three allocations fails
// with budgets 0, 1 and 2 and succeeds with 3, so each of its allocations has been the failing one
// once.
void exhaust(const Operation& op) {
    TestEnv env;
    // Taken after the environment exists, because its own blocks stay live through all rounds.
    long baseline = env.allocator().liveBlocks();
    for (long budget = 0; budget < kMaxBudget; ++budget) {
        // Clears what the previous round reported, so the number checked below comes from this
        // run.
        env.resetError();
        env.allocator().failAfter(budget);
        bool ok = op.run(env);
        env.allocator().failAfter(FailingAllocator::kNeverFail);
        // Stands before the success check so that the successful run is tested for leaks as well.
        // It stops at the first leak, since a lost block would also upset the count of all later
        // rounds.
        ASSERT_EQ(env.allocator().liveBlocks(), baseline) << op.name << " leaks with budget " << budget;
        if (ok) {
            // Success with a budget of 0 means that no memory was asked for, and the test would
            // then prove nothing.
            EXPECT_GT(budget, 0) << op.name << " allocates nothing";
            return;
        }
        if (op.setsErrorNumber) {
            ASSERT_EQ(env.errorNumber(), AXIS2_ERROR_NO_MEMORY) << op.name << " budget " << budget;
        }
    }
    FAIL() << op.name << " never succeeded";
}

// Frees the text and tells whether there was one, so that calls can be chained with &&. A null
// text may be passed, as the test allocator ignores it when freeing.
bool freeText(const axutil_env_t* env, char* text) {
    AXIS2_FREE(env->allocator, text);
    return text != nullptr;
}

// Mixes prefixed and default namespaces, a comment, attributes with and without a prefix, an
// entity and whitespace between elements, so that parsing passes through many different
// allocations.
const char* kFixture =
    "<n:doc xmlns:n=\"urn:n\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n"
    "  <!-- c --><a xsi:nil=\"true\" plain=\"v\">text &amp; more</a>\n"
    "  <b xmlns=\"urn:d\"><c>1</c><c>2</c></b>\n"
    "</n:doc>";

// Builds a document step by step. After the first failure ok stays false, the later steps are
// skipped and control still reaches the clean-up at the end. Whatever has not yet been handed to
// the tree must be freed by hand on the way.
bool buildAndWrite(const axutil_env_t* env) {
    axiom_namespace_t* ns = axiom_namespace_create(env, "urn:smi:v1_0", "n");
    if (!ns) return false;
    axiom_node_t* root = nullptr;
    axiom_element_t* doc = axiom_element_create(env, nullptr, "setMuteRequest", ns, &root);
    // There is no tree yet that could own the namespace, so it is freed here.
    if (!doc) {
        axiom_namespace_free(ns, env);
        return false;
    }
    // From here on ns is no longer freed by hand, even if this call fails; freeing the tree has to
    // cover it.
    bool ok = axiom_element_set_namespace(doc, env, ns, root) == AXIS2_SUCCESS;
    axiom_namespace_t* xsi = axiom_namespace_create(env, "http://www.w3.org/2001/XMLSchema-instance", "xsi");
    ok = ok && xsi && axiom_element_declare_namespace(doc, env, root, xsi) == AXIS2_SUCCESS;
    // The element owns xsi only once it is declared. xsi is created even if the step before
    // failed, so this also covers that path.
    if (!ok) axiom_namespace_free(xsi, env);
    // Uses the prefix xsi again with another URI, so the attribute clashes with the declaration
    // made above.
    axiom_namespace_t* typeNs = ok ? axiom_namespace_create(env, "urn:types", "xsi") : nullptr;
    axiom_attribute_t* type = typeNs ? axiom_attribute_create(env, "type", "fault", typeNs) : nullptr;
    // Without an attribute the namespace still belongs to this function. Once the attribute
    // exists, the namespace goes with it.
    if (!type) axiom_namespace_free(typeNs, env);
    ok = ok && type && axiom_element_add_attribute(doc, env, type, root) == AXIS2_SUCCESS;
    // An attribute that was created but not added is not part of the tree, so freeing the root
    // would miss it.
    if (type && !ok) axiom_attribute_free(type, env);
    axiom_node_t* sourceNode = nullptr;
    axiom_data_source_t* source = ok ? axiom_data_source_create(env, root, &sourceNode) : nullptr;
    // 35 is the length of the literal: 15 for the opening tag, 4 for the text and 16 for the
    // closing tag. A short write counts as failure.
    ok = ok && source &&
         axutil_stream_write(axiom_data_source_get_stream(source, env), env, "<shouldBeMuted>true</shouldBeMuted>", 35) == 35;
    axiom_node_t* child = nullptr;
    axiom_element_t* element = ok ? axiom_element_create(env, root, "note", nullptr, &child) : nullptr;
    ok = ok && element && axiom_element_set_text(element, env, "a < b", child) == AXIS2_SUCCESS;
    ok = ok && axiom_comment_create(env, root, "end", nullptr);
    axutil_qname_t* qname = ok ? axiom_element_get_qname(doc, env, root) : nullptr;
    // Assigning without the old ok loses no failure, because qname is null whenever ok was false.
    // The text belongs to the name and is not freed here.
    ok = qname && axutil_qname_to_string(qname, env);
    ok = ok && freeText(env, axiom_node_to_string(root, env));
    axiom_node_free_tree(root, env);
    return ok;
}

const Operation kOperations[] = {
    {"environment", true,
     [](const axutil_env_t* env) {
         axutil_env_t* made = axutil_env_create(env->allocator);
         // A failed creation leaves no new environment to report through, so the number is set in
         // the outer one, where exhaust looks for it.
         if (!made) AXIS2_ERROR_SET(env->error, AXIS2_ERROR_NO_MEMORY, AXIS2_FAILURE);
         axutil_env_free(made);
         return made != nullptr;
     }},
    {"qname", true,
     [](const axutil_env_t* env) {
         axutil_qname_t* q = axutil_qname_create(env, "nil", "http://www.w3.org/2001/XMLSchema-instance", "xsi");
         bool ok = q && axutil_qname_to_string(q, env);
         axutil_qname_t* parsed = ok ? axutil_qname_create_from_string(env, axutil_qname_to_string(q, env)) : nullptr;
         axutil_qname_t* copy = parsed ? axutil_qname_clone(parsed, env) : nullptr;
         ok = copy != nullptr;
         // On a failure some of these are still null, so the loop relies on axutil_qname_free
         // accepting null.
         for (axutil_qname_t* each : {q, parsed, copy}) axutil_qname_free(each, env);
         return ok;
     }},
    {"strings", true,
     [](const axutil_env_t* env) {
         return freeText(env, axutil_strdup(env, "text")) && freeText(env, axutil_strcat(env, "a", "b", nullptr)) &&
                freeText(env, axutil_strtrim(env, " x ", nullptr)) &&
                freeText(env, axutil_xml_quote_string(env, "a<b", AXIS2_TRUE));
     }},
    {"array list", true,
     [](const axutil_env_t* env) {
         // Starts with room for one entry and adds 40, so that growing the list also meets a
         // failing allocation. The entries are borrowed pointers.
         axutil_array_list_t* list = axutil_array_list_create(env, 1);
         bool ok = list != nullptr;
         for (int i = 0; ok && i < 40; ++i) ok = axutil_array_list_add(list, env, env) == AXIS2_SUCCESS;
         axutil_array_list_free(list, env);
         return ok;
     }},
    {"hash", false,
     [](const axutil_env_t* env) {
         // These strings do not come from the tested allocator and so use up none of the budget.
         static const std::string keys[] = {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m", "n",
                                            "o", "p", "q", "r", "s", "t", "u", "v", "w", "x", "y", "z"};
         axutil_hash_t* ht = axutil_hash_make(env);
         bool ok = ht != nullptr;
         // Goes on after a failed insertion, and even without a table. The loop below finds out
         // whether all the entries arrived.
         for (const std::string& k : keys) axutil_hash_set(ht, k.c_str(), AXIS2_HASH_KEY_STRING, &k);
         for (const std::string& k : keys) ok = ok && axutil_hash_get(ht, k.c_str(), AXIS2_HASH_KEY_STRING) == &k;
         // The index is not freed here, as it belongs to the table.
         ok = ok && axutil_hash_first(ht, env) != nullptr;
         axutil_hash_free(ht, env);
         return ok;
     }},
    {"stream", true,
     [](const axutil_env_t* env) {
         axutil_stream_t* stream = axutil_stream_create_basic(env);
         std::string chunk(1000, 'x');
         bool ok = stream != nullptr;
         for (int i = 0; ok && i < 10; ++i) ok = axutil_stream_write(stream, env, chunk.data(), chunk.size()) > 0;
         axutil_stream_free(stream, env);
         return ok;
     }},
    {"date-time", true,
     [](const axutil_env_t* env) {
         axutil_date_time_t* value = axutil_date_time_create(env);
         bool ok = value && axutil_date_time_deserialize_date_time(value, env, "2026-12-25T23:47:32.123Z") &&
                   freeText(env, axutil_date_time_serialize_date_time(value, env));
         axutil_date_time_free(value, env);
         return ok;
     }},
    {"message context", true,
     [](const axutil_env_t* env) {
         axis2_msg_ctx_t* ctx = axis2_msg_ctx_create(env);
         axutil_qname_t* name = ctx ? axutil_qname_create(env, "setMute", "urn:smi:v1_0", nullptr) : nullptr;
         axis2_op_t* op = name ? axis2_op_create_with_qname(env, name) : nullptr;
         // The name is freed as soon as the operation has been created, so the operation must not
         // depend on it.
         axutil_qname_free(name, env);
         axis2_op_ctx_t* opCtx = op ? axis2_op_ctx_create(env, op) : nullptr;
         // Without an operation context, op has no owner and is freed here. Once opCtx exists,
         // neither is freed by hand, so both have to go with ctx.
         if (!opCtx) axis2_op_free(op, env);
         bool ok = opCtx && axis2_msg_ctx_set_op_ctx(ctx, env, opCtx);
         char* peer = ok ? axutil_strdup(env, "127.0.0.2") : nullptr;
         axutil_property_t* property =
             peer ? axutil_property_create_with_args(env, AXIS2_SCOPE_REQUEST, AXIS2_TRUE, nullptr, peer) : nullptr;
         // The property owns peer once it exists; until then the copy must be freed here.
         if (!property) AXIS2_FREE(env->allocator, peer);
         ok = property && axis2_msg_ctx_set_property(ctx, env, AXIS2_PEER_IP_ADDR, property);
         // The message context owns the property only after it was set successfully.
         if (property && !ok) axutil_property_free(property, env);
         axis2_msg_ctx_free(ctx, env);
         return ok;
     }},
    {"parse and write", true,
     [](const axutil_env_t* env) {
         axiom_node_t* root = axiom_node_create_from_buffer(env, kFixture);
         bool ok = root && freeText(env, axiom_node_to_string(root, env));
         axiom_node_t* a = root ? axiom_node_get_first_element(root, env) : nullptr;
         ok = ok && a &&
              axiom_element_get_qname(static_cast<axiom_element_t*>(axiom_node_get_data_element(a, env)), env, a);
         axiom_node_free_tree(root, env);
         return ok;
     }},
    {"build and write", true, buildAndWrite},
};

class OutOfMemory : public ::testing::TestWithParam<Operation> {};

TEST_P(OutOfMemory, ReportsNoMemoryAndLeaksNothing) { exhaust(GetParam()); }

INSTANTIATE_TEST_SUITE_P(SoapEngine, OutOfMemory, ::testing::ValuesIn(kOperations),
                         [](const ::testing::TestParamInfo<Operation>& info) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names, so "array list" becomes "array_list" and "date-time" becomes
                             // "date_time".
                             std::string name = info.param.name;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

}  // namespace
