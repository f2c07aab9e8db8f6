// catalogue_dump: prints the message catalogue as the program sees it, one line per
// record followed by one line per field, then the nested records the same way. The
// format is stable, so a dump can be compared with the layout tables or an earlier dump:
//
//   <type> <version> <name> size=<bytes> group=<bits|-> duplicates=<allowed|suppressed> key=<type[_field...]>
//       <offset> <field> <type> <count>
#include "message_catalogue.h"

#include <cstdio>
#include <iostream>

namespace {

using ipc::catalogue::FieldInfo;
using ipc::catalogue::Table;

void printFields(std::ostream& os, const Table<FieldInfo>& fields)
{
    for (const FieldInfo& f : fields)
        os << "    " << f.offset << ' ' << f.name << ' ' << f.type << ' ' << f.count << '\n';
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
        std::cout << "usage: " << argv[0] << "\n";
        return 0;
    }
    if (argc != 1) {
        std::cerr << "usage: " << argv[0] << "\n";
        return 2;
    }
    std::ostream& os = std::cout;
    for (const ipc::catalogue::RecordInfo& r : ipc::catalogue::records()) {
        os << r.type << ' ' << r.version << ' ' << r.name << " size=" << r.size << " group=";
        if (r.group == ipc::catalogue::NO_GROUP)
            os << '-';
        else
            os << r.group;
        os << " duplicates=" << (r.duplicatesAllowed ? "allowed" : "suppressed") << " key=" << r.type;
        for (const char* key : r.keyFields)
            os << '_' << key;
        os << '\n';
        printFields(os, r.fields);
    }
    for (const ipc::catalogue::NestedInfo& n : ipc::catalogue::nestedRecords()) {
        os << "nested " << n.name << " size=" << n.size << '\n';
        printFields(os, n.fields);
    }
    // A dump redirected into a file is compared later: only a whole one counts.
    os.flush();
    if (!os.good() || std::fclose(stdout) != 0) {
        std::cerr << argv[0] << ": could not write the dump\n";
        return 1;
    }
    return 0;
}
