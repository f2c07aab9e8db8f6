// engine-sim: plays the audio processing engine and the immersive-audio renderer on the
// bus for tests and demonstrations.
#include <iostream>
#include <string>

#include <boost/program_options.hpp>

#include "EngineSim.h"

namespace po = boost::program_options;

int main(int argc, char** argv)
{
    po::options_description desc("engine-sim options");
    desc.add_options()
        ("help", "display help")
        ("answer", po::value<std::string>()->default_value("accept"),
         "answer to a proposal: accept, reject, accept-no-apply or silent")
        ("reject-code", po::value<int>()->default_value(2), "validation result code sent with reject")
        ("ignore-first", po::value<int>()->default_value(0), "proposals left unanswered before answering")
        ("foreign-uuid", po::value<std::string>()->default_value(""),
         "announce, on each proposal, a change under this other proposer's UUID")
        ("foreign-path", po::value<std::string>()->default_value(""), "the path of that foreign change");

    po::variables_map vm;
    try {
        po::store(po::parse_command_line(argc, argv, desc), vm);
        po::notify(vm);
    } catch (const std::exception& e) {
        std::cerr << "engine-sim: " << e.what() << std::endl << desc << std::endl;
        return 2;
    }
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
    else {
        std::cerr << "engine-sim: unknown answer '" << answer << "'" << std::endl << desc << std::endl;
        return 2;
    }
    script.rejectCode = static_cast<ipc::VeltoConfigValidationResultCode>(vm["reject-code"].as<int>());
    script.ignoreFirst = vm["ignore-first"].as<int>();
    script.foreignUuid = vm["foreign-uuid"].as<std::string>();
    script.foreignPath = vm["foreign-path"].as<std::string>();

    enginesim::EngineSim sim(script, std::cout);
    sim.run();
    return 0;
}
