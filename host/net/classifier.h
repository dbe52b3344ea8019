// Frame classifier for the bridge: picks a target (a queue of the bridge, or
// a bypass) from a frame's destination. Rules are tried in the order they
// were added and the first that matches wins; a frame no rule matches goes
// to the default target.
//
// A rule matches an Ethernet destination address, or an IPv4 destination
// prefix (IPv4 frames only, one 802.1Q tag allowed in front). Frames too
// short to hold the field a rule looks at do not match it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace host::net {

struct Match {
	enum class Kind : uint8_t { Mac, Ipv4 };
	Kind kind = Kind::Mac;
	uint8_t mac[6] = {}; // Kind::Mac: destination address
	uint32_t addr = 0;   // Kind::Ipv4: prefix, host byte order
	uint32_t mask = 0;   // Kind::Ipv4: prefix mask, host byte order
};

// Parses "a.b.c.d", "a.b.c.d/len" (len 0..32) or "xx:xx:xx:xx:xx:xx".
// Returns false and sets *err on anything else.
bool parse_match(const std::string &text, Match *m, std::string *err);

class Classifier {
public:
	void add(const Match &m, int target) { rules_.push_back({ m, target }); }
	void set_default(int target) { default_ = target; }
	size_t rules() const { return rules_.size(); }
	// Every target a frame may get: each rule's and the default.
	std::vector<int> targets() const;
	// The target of a frame of `len` bytes.
	int classify(const uint8_t *frame, uint32_t len) const;

private:
	struct Rule {
		Match match;
		int target;
	};
	std::vector<Rule> rules_;
	int default_ = 0;
};

} // namespace host::net
