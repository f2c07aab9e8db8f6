// engine-sim: plays the audio processing engine and the immersive-audio renderer on the
// bus for tests and demonstrations.
#include <iostream>
#include <string>

#include <boost/program_options.hpp>

#include "EngineSim.h"

namespace po = boost::program_options;

// Turns the command line into a Script and serves the bus with it. Usage errors print the reason
// and the options on standard error and return 2; they are all found before the simulator is
// built, so a bad script never reaches the bus.
int main(int argc, char** argv)
{
    po::options_description desc("usage: engine-sim [OPTION]...\nOptions");
    // All the options but help carry a value even when absent, through a default or the switch's
    // false, so the as<>() reads below need no count() check. A new option without a default would
    // need one.
    desc.add_options()
        ("help,h", "display help")
        ("answer", po::value<std::string>()->default_value("accept"),
         "answer to a proposal: accept, reject, accept-no-apply, silent or judge (valid when the file "
         "parses as XML, else code 6, or 2 when it is missing or unreadable)")
        ("reject-code", po::value<int>()->default_value(2), "validation result code sent with reject")
        ("ignore-first", po::value<int>()->default_value(0), "proposals left unanswered before answering")
        ("foreign-uuid", po::value<std::string>()->default_value(""),
         "announce, on each proposal, a change under this other proposer's UUID")
        ("foreign-path", po::value<std::string>()->default_value(""), "the path of that foreign change")
        ("autoeq", po::value<std::string>()->default_value("grant"),
         "answer to an AutoEQ mode request: grant (the state requested), opposite or silent")
        ("way-count", po::value<int>()->default_value(3), "number of ways answered for every channel")
        ("filter-layout", po::value<std::string>()->default_value(""),
         "answer every way's filters with this fixed layout, e.g. crossover,empty,shelf,crossover "
         "(kinds: crossover, shelf, parametric, allpass, empty)")
        ("bad-polarity", po::bool_switch(), "answer way parameters with a polarity outside 0-1")
        ("ways-silent", po::bool_switch(), "answer no way or filter request");

    po::variables_map vm;
    try {
        // No positional words: a stray word is a usage error, as an unknown option is.
        po::store(po::command_line_parser(argc, argv).options(desc).positional(po::positional_options_description()).run(),
                  vm);
        po::notify(vm);
    } catch (const std::exception& e) {
        // Also reached when a value does not convert, such as a word given to --way-count.
        std::cerr << "engine-sim: " << e.what() << std::endl << desc << std::endl;
        return 2;
    }
    // Tested after parsing but before the values are checked: --help with an unknown option
    // returns 2, while --help with an unknown answer word prints the help and returns 0.
    if (vm.count("help")) {
        std::cout << desc << std::endl;
        return 0;
    }

    enginesim::Script script;
    const std::string answer = vm["answer"].as<std::string>();
    if (answer == "accept")
        script.answer = enginesim::ProposalAnswer::ACCEPT;
    else if (answer == "reject")
        script.answer = enginesim::ProposalAnswer::REJECT;
    else if (answer == "accept-no-apply")
        script.answer = enginesim::ProposalAnswer::ACCEPT_NO_APPLY;
    else if (answer == "silent")
        script.answer = enginesim::ProposalAnswer::SILENT;
    else if (answer == "judge")
        script.answer = enginesim::ProposalAnswer::JUDGE;
    else {
        std::cerr << "engine-sim: unknown answer '" << answer << "'" << std::endl << desc << std::endl;
        return 2;
    }
    // Read whatever the answer is, but it has an effect with reject alone. The number is not
    // matched against the known codes.
    script.rejectCode = static_cast<ipc::VeltoConfigValidationResultCode>(vm["reject-code"].as<int>());
    // The first proposal is number 1, so 0 or a negative value ignores none.
    script.ignoreFirst = vm["ignore-first"].as<int>();
    script.foreignUuid = vm["foreign-uuid"].as<std::string>();
    script.foreignPath = vm["foreign-path"].as<std::string>();

    // Matched exactly, case included, like the answer above.
    const std::string autoEq = vm["autoeq"].as<std::string>();
    if (autoEq == "grant")
        script.engine.autoEq = enginesim::AutoEqAnswer::GRANT;
    else if (autoEq == "opposite")
        script.engine.autoEq = enginesim::AutoEqAnswer::OPPOSITE;
    else if (autoEq == "silent")
        script.engine.autoEq = enginesim::AutoEqAnswer::SILENT;
    else {
        std::cerr << "engine-sim: unknown AutoEQ answer '" << autoEq << "'" << std::endl << desc << std::endl;
        return 2;
    }
    script.engine.wayCount = vm["way-count"].as<int>();
    const std::string layout = vm["filter-layout"].as<std::string>();
    // An empty text skips the parser and leaves the layout empty, which means that no fixed layout
    // is set. Otherwise one unknown kind refuses the whole text: "crossover,notch" ends with 2.
    if (!layout.empty() && !enginesim::parseFilterLayout(layout, script.engine.filterLayout)) {
        std::cerr << "engine-sim: bad filter layout '" << layout << "'" << std::endl << desc << std::endl;
        return 2;
    }
    script.engine.badPolarity = vm["bad-polarity"].as<bool>();
    script.engine.waysSilent = vm["ways-silent"].as<bool>();

    // The simulator copies the script but keeps a reference to the stream, which receives the
    // lines that the tests wait for.
    enginesim::EngineSim sim(script, std::cout);
    // Blocks while the bus is served, and comes back early when the bus cannot be opened.
    sim.run();
    return 0;
}
