/*
 * Builds the manual page as roff source in one string stream, section by section. Literal markup
 * is written as it stands, while text from the parser, the command reference and the bridge's help
 * goes through roff() first, so that none of it acts as markup. Option and command descriptions
 * are joined into one line before that.
 */
#include "manual.h"

#include <sstream>

#include "sim/script/limits.h"

namespace {

// Text as roff reads it: backslashes and minus signs escaped, no line
// taken for a request, blank lines kept out.
std::string roff(const std::string &text)
{
	std::string o;
	bool line_start = true;
	// "a-b\n.c" becomes "a\-b\n\&.c": the zero-width \& keeps the dot from opening a request.
	// Escaping must happen once only, as a second pass would escape the added backslashes.
	for (char c : text) {
		if (line_start && (c == '.' || c == '\''))
			o += "\\&";
		line_start = c == '\n';
		if (c == '\\')
			o += "\\e";
		else if (c == '-')
			o += "\\-";
		else
			o += c;
	}
	return o;
}

// A help text's lines run together into one paragraph.
std::string joined(const std::string &help)
{
	std::string o = help;
	for (char &c : o)
		if (c == '\n')
			c = ' ';
	return o;
}

void options(std::ostringstream &o, const CLI::App &app)
{
	o << ".SH OPTIONS\n";
	for (const CLI::Option *opt : app.get_options()) {
		if (!opt->nonpositional() || opt->get_group().empty())
			continue; // positionals are in the synopsis; hidden options are not for people
		o << ".TP\n\\fB" << roff(opt->get_name()) << "\\fR";
		// An explicit option text wins over the type name. A plain flag has type size 0 and so
		// shows no argument.
		if (!opt->get_option_text().empty())
			o << " \\fI" << roff(opt->get_option_text()) << "\\fR";
		else if (opt->get_type_size() != 0 && !opt->get_type_name().empty())
			o << " \\fI" << roff(opt->get_type_name()) << "\\fR";
		o << "\n" << roff(joined(opt->get_description())) << "\n";
	}
}

} // namespace

std::string manual_page(const CLI::App &app, const std::vector<sim::Session::HelpSection> &sections,
			const std::string &bridge_help, const std::string &version)
{
	std::ostringstream o;
	o << ".TH RATELIMIT\\-SIM 1 \"\" \"ratelimit\\-sim " << roff(version)
	  << "\" \"User Commands\"\n"
	  << ".SH NAME\nratelimit\\-sim \\- run the rate\\-limit module on a simulated router in virtual time\n"
	  << ".SH SYNOPSIS\n.B ratelimit\\-sim\n[\\fIOPTIONS\\fR] [\\fISCRIPT\\fR | \\fB\\-\\fR]\n.br\n"
	  << ".B ratelimit\\-sim bridge\n[\\fIOPTIONS\\fR] \\fIPORT_A PORT_B\\fR\n"
	  << ".SH DESCRIPTION\n"
	  << roff(app.get_description()) << "\n.PP\n"
	  << "A script stops at its first error; at the prompt the session goes on. "
	     "\\fBratelimit\\-sim bridge\\fR shapes real traffic between two TAP devices "
	     "through the module (see BRIDGE).\n";
	options(o, app);
	o << ".SH COMMANDS\nThe commands of a script or of the prompt.\n";
	for (const sim::Session::HelpSection &sec : sections) {
		// Forms of an untitled section follow directly under the heading before them.
		if (!sec.title.empty())
			o << ".SS " << roff(sec.title) << "\n";
		for (const sim::Form &f : sec.forms)
			o << ".TP\n\\fB" << roff(f.usage) << "\\fR\n"
			  << roff(joined(f.help)) << "\n";
	}
	o << ".SH LIMITS\n" << roff(sim::limits_help());
	// Between .nf and .fi the help keeps its own line breaks. The newline is added when the help
	// is empty or lacks one, because .fi counts as a request only at the start of a line.
	o << ".SH BRIDGE\nWhat \\fBratelimit\\-sim bridge \\-\\-help\\fR prints:\n.PP\n.nf\n"
	  << roff(bridge_help) << (bridge_help.empty() || bridge_help.back() == '\n' ? "" : "\n")
	  << ".fi\n";
	o << ".SH EXIT STATUS\n"
	  << roff(kExitStatusText) << "\n"
	  << ".SH ENVIRONMENT\n.TP\n.B VELMAR_MODULE\nthe module object to load (by default "
	     "\\fIsoft_ratelimit.so\\fR in the \\fIlib\\fR directory beside the program's \\fIbin\\fR)\n"
	  << ".TP\n.B HOME\nwhere the prompt keeps its history\n"
	  << ".SH FILES\n.TP\n.I ~/.ratelimit\\-sim_history\nthe lines typed at the prompt, the last 1000\n";
	return o.str();
}
