// The record query: one joined SELECT whose rows are assembled into records, one record
// delivered at a time.
#include <cstring>
#include <string>
#include <vector>

#include "ldb_internal.h"

namespace {

constexpr int QUERY_COLUMNS = 14;

// One bound parameter of the statement being built: a text or a number.
struct Binding {
    const char *text;
    int64_t number;
    bool isText;
};

// The statement text and its parameters, built piece by piece.
class QueryText {
public:
    void add(const char *piece) { sql_ += piece; }
    void add(const std::string &piece) { sql_ += piece; }
    void number(int64_t value)
    {
        sql_ += '?';
        bindings_.push_back({nullptr, value, false});
    }
    void text(const char *value)
    {
        sql_ += '?';
        bindings_.push_back({value, 0, true});
    }
    // Opens a condition: WHERE for the first one, AND for the others.
    void condition()
    {
        sql_ += conditions_++ == 0 ? " WHERE " : " AND ";
    }
    int conditions() const { return conditions_; }
    const std::string &sql() const { return sql_; }
    void bindTo(ldb::Statement &statement) const
    {
        for (size_t i = 0; i < bindings_.size(); ++i) {
            if (bindings_[i].isText)
                statement.bind(int(i + 1), bindings_[i].text);
            else
                statement.bind(int(i + 1), bindings_[i].number);
        }
    }

private:
    std::string sql_;
    std::vector<Binding> bindings_;
    int conditions_ = 0;
};

const char *const RECORD_JOIN =
    " FROM RecordList LEFT OUTER JOIN PropertyList ON PropertyList.tbid = 2 AND PropertyList.fkid = RecordList.id";

// Condition on one of the four name columns; an unresolved value matches nothing.
void nameCondition(QueryText &q, const char *column, const LDB_TYPE_T *value)
{
    if (!value)
        return;
    q.condition();
    q.add(std::string("RecordList.") + column + " = ");
    q.number(int64_t(value->id));
}

// The inner selection of record ids; false when it selects every record in plain order, so
// that it can be left out.
bool innerPart(LDB *db, const LDB_RECORD_LIST_QUERY *query, QueryText &q, uint32_t *nproperties)
{
    const uint32_t flags = query->flags;
    const char *direction = (flags & LDB_QUERY_DESCENDING) ? " DESC" : " ASC";
    const bool properties = (flags & (LDB_QUERY_PROPERTIES | LDB_QUERY_PROPERTIES_ALT)) && query->properties &&
                            !ldb::listEmpty(&query->properties->list);
    q.add("SELECT DISTINCT RecordList.id");
    q.add(properties ? RECORD_JOIN : " FROM RecordList");
    if (flags & LDB_QUERY_ID_FROM) {
        q.condition();
        if ((flags & LDB_QUERY_ID_TO) && query->id_from == query->id_to) {
            q.add("RecordList.id = ");
            q.number(query->id_from);
        } else {
            q.add("RecordList.id >= ");
            q.number(query->id_from);
        }
    }
    if ((flags & LDB_QUERY_ID_TO) && !((flags & LDB_QUERY_ID_FROM) && query->id_from == query->id_to)) {
        q.condition();
        q.add("RecordList.id <= ");
        q.number(query->id_to);
    }
    if (!(flags & LDB_QUERY_ONE_ROW)) {
        const bool equal = (flags & LDB_QUERY_TIME_FROM) && (flags & LDB_QUERY_TIME_TO) &&
                           query->time_from == query->time_to;
        if (flags & LDB_QUERY_TIME_FROM) {
            q.condition();
            q.add(equal ? "RecordList.timestamp = " : "RecordList.timestamp >= ");
            q.number(query->time_from);
        }
        if ((flags & LDB_QUERY_TIME_TO) && !equal) {
            q.condition();
            q.add("RecordList.timestamp <= ");
            q.number(query->time_to);
        }
    }
    if (flags & LDB_QUERY_CLASS)
        nameCondition(q, "class", query->event_class);
    if (flags & LDB_QUERY_EVENT_TYPE)
        nameCondition(q, "eventType", query->event_type);
    if (flags & LDB_QUERY_EVENT_SUBTYPE)
        nameCondition(q, "eventSubtype", query->event_subtype);
    if (flags & LDB_QUERY_PRIORITY)
        nameCondition(q, "priority", query->priority);
    if ((flags & LDB_QUERY_CREATOR) && query->creator) {
        q.condition();
        q.add("RecordList.creator = ");
        q.text(query->creator);
    }
    if ((flags & LDB_QUERY_KEYWORD) && query->keyword) {
        q.condition();
        q.add("RecordList.keyword LIKE '%' || ");
        q.text(query->keyword);
        q.add(" || '%'");
    }
    if ((flags & LDB_QUERY_DEVICE) && query->device) {
        // An identifier unknown to the journal leaves code 5 and matches no record.
        LDB_DEVICE_LIST *device = LDB_get_device(db, query->device, 0);
        q.condition();
        q.add("RecordList.deviceSourceId = ");
        q.number(device ? int64_t(device->id) : 0);
    }
    if (properties) {
        q.condition();
        q.add("(");
        const LDB_PROPERTY_LIST *head = query->properties;
        for (list_head *l = head->list.next; l != &head->list; l = l->next) {
            const auto *p = reinterpret_cast<const LDB_PROPERTY_LIST *>(l);
            if (*nproperties > 0)
                q.add(" OR ");
            q.add("(PropertyList.name = ");
            q.text(p->name);
            q.add(" AND PropertyList.value = ");
            q.text(p->value);
            q.add(")");
            ++*nproperties;
        }
        q.add(")");
    }
    bool grouped = false;
    if (flags & LDB_QUERY_GROUP) {
        if (query->group & LDB_QUERY_GROUP_BY_ID) {
            q.add(" GROUP BY RecordList.id");
            grouped = true;
        } else if (query->group & LDB_QUERY_GROUP_BY_KEYWORD) {
            q.add(" GROUP BY RecordList.keyword");
            grouped = true;
        }
    }
    // Records stamped alike keep their id order, so that pages neither repeat nor skip.
    q.add(std::string(" ORDER BY RecordList.timestamp") + direction + ", RecordList.id" + direction);
    if (flags & LDB_QUERY_LIMIT) {
        q.add(" LIMIT ");
        q.number(query->limit);
        q.add(" OFFSET ");
        q.number(query->offset);
    }
    return q.conditions() > 0 || grouped || (flags & LDB_QUERY_LIMIT);
}

std::string outerColumns(bool oneRow)
{
    return std::string("SELECT RecordList.id, ") + (oneRow ? "MAX(RecordList.timestamp)" : "RecordList.timestamp") +
           ", RecordList.class, RecordList.eventType, RecordList.eventSubtype, RecordList.priority, "
           "RecordList.creator, RecordList.keyword, RecordList.deviceSourceId, RecordList.errcode, "
           "RecordList.reserved, PropertyList.name, PropertyList.valueType, PropertyList.value" +
           RECORD_JOIN;
}

// The row handler's state beside the handle's query state.
struct RowContext {
    LDB *db;
    bool filled;            // the pending record holds its record row
    bool skipping;          // the rows of record skippedId are passed over
    uint64_t skippedId;     // the last record that could not be read
    uint64_t firstSkipped;  // the first of them
    unsigned skipped;       // how many
};

// True when the record row holds everything a record needs: a journal written by another
// writer, or damaged, may hold NULL where the schema asks for a value.
bool readable(const ldb::Statement &row)
{
    for (int column = 1; column <= 5; ++column)  // timestamp, class, event type, subtype, priority
        if (row.isNull(column))
            return false;
    return true;
}

// True when property p meets condition c (name and value equal).
bool meets(const LDB_PROPERTY_LIST *p, const LDB_PROPERTY_LIST *c)
{
    return p->name && p->value && c->name && c->value && std::strcmp(p->name, c->name) == 0 &&
           std::strcmp(p->value, c->value) == 0;
}

// Counts the conditions that the new property meets and no earlier property of the
// record met, so that a record counts as matching once every condition is met.
void countMatches(LDB *db, LDB_RECORD_LIST *record, const LDB_PROPERTY_LIST *added)
{
    const LDB_PROPERTY_LIST *conditions = db->query.query->properties;
    for (list_head *c = conditions->list.next; c != &conditions->list; c = c->next) {
        const auto *condition = reinterpret_cast<const LDB_PROPERTY_LIST *>(c);
        if (!meets(added, condition))
            continue;
        bool before = false;
        for (list_head *p = record->properties->list.next; p != &added->list && !before; p = p->next)
            before = meets(reinterpret_cast<const LDB_PROPERTY_LIST *>(p), condition);
        if (!before && db->query.nproperties_match < db->query.nproperties)
            ++db->query.nproperties_match;
    }
}

// Delivers the pending record when it matches; returns the callback's result.
int finishPending(LDB *db)
{
    LDB_QUERY_STATE &state = db->query;
    if (!state.records || !state.callback || state.nproperties_match != state.nproperties)
        return 0;
    return state.callback(db, state.records, state.context);
}

// The entry a type id names; none for an id that names no entry, or an entry without a
// name, which the record keeps as an empty name without an error being left behind.
LDB_TYPE_T *typeById(LDB_TYPE *cache, const ldb::Statement &row, int column)
{
    if (row.isNull(column))
        return nullptr;
    const uint64_t id = uint64_t(row.integer(column));
    const bool clear = LDB_error_code() == LDB_ERROR_SUCCESS;
    LDB_TYPE_T *type = LDB_TYPE_get(cache, &id, nullptr, 0);
    if (!type && clear && LDB_error_code() == LDB_ERROR_NOT_FOUND)
        ldb::clearError();
    return type;
}

// True when the row holds no property (the empty side of the join) or one with a name and
// a value type; a property row without either cannot be read.
bool readableProperty(const ldb::Statement &row)
{
    const bool none = row.isNull(11) && row.isNull(12) && row.isNull(13);
    return none || (!row.isNull(11) && !row.isNull(12));
}

// Passes over the pending record and the rest of its rows.
void skipRecord(RowContext &context, uint64_t id)
{
    LDB_QUERY_STATE &state = context.db->query;
    LDB_RECORD_LIST_delete(state.records);
    state.records = nullptr;
    context.skipping = true;
    context.skippedId = id;
    if (context.skipped++ == 0)
        context.firstSkipped = id;
}

// One row of the joined statement; a result other than 0 stops the statement.
int LDB_query_sql_cb(RowContext &context, const ldb::Statement &row, int ncolumns)
{
    LDB_ASSERT(ncolumns == QUERY_COLUMNS);
    LDB *db = context.db;
    LDB_QUERY_STATE &state = db->query;
    if (row.isNull(0))
        return 0;
    const uint64_t id = uint64_t(row.integer(0));
    if (context.skipping && id == context.skippedId)
        return 0;
    context.skipping = false;
    LDB_RECORD_LIST *record = state.records ? LDB_RECORD_LIST_first(state.records) : nullptr;
    if (!state.records || (context.filled && record->id != id)) {
        if (state.records) {
            // A callback that stops the query leaves its record pending.
            if (int rc = finishPending(db); rc != 0)
                return rc;
            LDB_RECORD_LIST_delete(state.records);
        }
        state.nproperties_match = 0;
        state.records = LDB_RECORD_LIST_create(nullptr);
        record = LDB_RECORD_LIST_create(state.records);
        context.filled = false;
    }
    if ((!context.filled && !readable(row)) || !readableProperty(row)) {
        // Passed over with its property rows; the query goes on with the next record.
        skipRecord(context, id);
        return 0;
    }
    if (!context.filled) {
        record->id = id;
        record->timestamp = row.integer(1);
        record->event_class = typeById(db->event_class, row, 2);
        record->event_type = typeById(db->event_type, row, 3);
        record->event_subtype = typeById(db->event_subtype, row, 4);
        record->priority = typeById(db->priority, row, 5);
        record->creator = ldb::dupText(row.text(6), "LDB_query");
        record->keyword = ldb::dupText(row.text(7), "LDB_query");
        if (!row.isNull(8)) {
            record->device = ldb::findDeviceById(db, uint64_t(row.integer(8)));
            if (record->device)
                record->device_source_id = ldb::dupText(record->device->identifier, "LDB_query");
        }
        record->errcode = ldb::dupText(row.text(9), "LDB_query");
        record->reserved = ldb::dupText(row.text(10), "LDB_query");
        context.filled = true;
    }
    if (!row.isNull(11) && !row.isNull(12)) {
        LDB_PROPERTY_LIST *property = LDB_PROPERTY_LIST_create(record->properties);
        property->name = checked_strdup(row.text(11), "LDB_query");
        property->type = typeById(db->property_value_type, row, 12);
        property->value = ldb::dupText(row.text(13), "LDB_query");
        if (state.nproperties_match < state.nproperties)
            countMatches(db, record, property);
    }
    return 0;
}

}  // namespace

extern "C" int LDB_query(LDB *db, const LDB_RECORD_LIST_QUERY *query, LDB_QUERY_CALLBACK callback, void *context)
{
    LDB_ASSERT_GIVEN(db);
    LDB_ASSERT_GIVEN(query);
    ldb::clearError();
    if (!db->db) {
        LDB_SET_ERROR(LDB_ERROR_NOT_OPEN, nullptr);
        return -1;
    }
    LDB_QUERY_STATE &state = db->query;
    if (state.records) {
        LDB_RECORD_LIST_delete(state.records);
        state.records = nullptr;
    }
    state.callback = callback;
    state.context = context;
    state.query = query;
    state.nproperties = 0;
    state.nproperties_match = 0;

    const bool oneRow = query->flags & LDB_QUERY_ONE_ROW;
    const char *direction = (query->flags & LDB_QUERY_DESCENDING) ? " DESC" : " ASC";
    QueryText inner;
    const bool restricted = innerPart(db, query, inner, &state.nproperties);
    QueryText q;
    q.add(outerColumns(oneRow));
    if (restricted) {
        q.add(" WHERE RecordList.id IN (");
        q.add(inner.sql());
        q.add(")");
    }
    if (oneRow)
        q.add(" GROUP BY RecordList.id");
    q.add(std::string(" ORDER BY RecordList.timestamp") + direction + ", RecordList.id" + direction +
          ", PropertyList.rowid;");

    ldb::Statement statement(db->db, q.sql());
    int rc = statement.rc();
    if (statement.ok()) {
        if (restricted)
            inner.bindTo(statement);
        RowContext rowContext{db, false, false, 0, 0, 0};
        const int ncolumns = sqlite3_column_count(statement.get());
        while ((rc = statement.step()) == SQLITE_ROW) {
            if (LDB_query_sql_cb(rowContext, statement, ncolumns) != 0) {
                rc = SQLITE_ABORT;
                break;
            }
        }
        if (rc == SQLITE_DONE) {
            rc = finishPending(db) != 0 ? SQLITE_ABORT : SQLITE_OK;
        }
        // The first error stays: a callback's reason is not replaced by the count.
        if (rowContext.skipped && LDB_error_code() == LDB_ERROR_SUCCESS)
            LDB_SET_ERROR(LDB_ERROR_NOT_FOUND,
                          "%u record%s without timestamp, class, event type, subtype or priority, or with a "
                          "property without name or value type, skipped, the first with id %llu",
                          rowContext.skipped, rowContext.skipped == 1 ? "" : "s",
                          static_cast<unsigned long long>(rowContext.firstSkipped));
    }
    state.callback = nullptr;
    state.context = nullptr;
    state.query = nullptr;
    return rc;
}
