#include "core/engine/canonical_key_bucket.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <limits>
#include <random>
#include <utility>

namespace mervane {

namespace {

constexpr std::uint32_t kNoNode = std::numeric_limits<std::uint32_t>::max();

std::int64_t recordedLength(std::int64_t durationMs) {
  return durationMs < 1 ? 0 : durationMs;
}

// Drawn once per process. The treap's priorities mix it into the positions, so that no layout of lengths
// chosen beforehand (files and services decide the lengths) can follow the priorities' order and turn the
// treap into a chain: every layout gets the depth of a treap with random priorities.
std::uint64_t prioritySeed() {
  static const std::uint64_t seed = [] {
    std::random_device device;
    const std::uint64_t drawn = (std::uint64_t{device()} << 32) ^ device();
    // A clock reading as well, should the device be deterministic where this runs.
    return drawn ^ static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  }();
  return seed;
}

// The priority of a position: the position's place in the SplitMix64 sequence that starts from the
// process's seed.
std::uint32_t priorityOf(std::size_t position) {
  std::uint64_t x = prioritySeed() + (static_cast<std::uint64_t>(position) + 1) * 0x9E3779B97F4A7C15ULL;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
  return static_cast<std::uint32_t>((x ^ (x >> 31)) >> 32);
}

}  // namespace

CanonicalKeyBucket::CanonicalKeyBucket(const CanonicalKeyBucket& other)
    : ids_(other.ids_),
      lengths_(other.lengths_),
      screen_(other.screen_ ? std::make_unique<Screen>(*other.screen_) : nullptr) {}

CanonicalKeyBucket& CanonicalKeyBucket::operator=(const CanonicalKeyBucket& other) {
  if (this != &other) *this = CanonicalKeyBucket(other);
  return *this;
}

CanonicalKeyBucket::~CanonicalKeyBucket() = default;

void CanonicalKeyBucket::add(std::string_view id, std::int64_t durationMs) {
  const std::int64_t length = recordedLength(durationMs);
  if (screen_) {
    if (const auto found = screen_->positionOf.find(id); found != screen_->positionOf.end()) {
      record(found->second, length);
      return;
    }
  } else if (const auto found = std::find(ids_.begin(), ids_.end(), id); found != ids_.end()) {
    lengths_[static_cast<std::size_t>(found - ids_.begin())] = length;
    return;
  }

  const std::size_t position = ids_.size();
  ids_.emplace_back(id);
  lengths_.push_back(length);
  if (screen_) {
    screen_->positionOf.emplace(ids_.back(), position);
    enter(position);
  } else if (ids_.size() >= kScreenedSize) {
    buildScreen();
  }
}

void CanonicalKeyBucket::buildScreen() {
  screen_ = std::make_unique<Screen>();
  screen_->positionOf.reserve(ids_.size());
  screen_->nodes.reserve(ids_.size());
  for (std::size_t p = 0; p < ids_.size(); ++p) {
    screen_->positionOf.emplace(ids_[p], p);
    enter(p);
  }
}

// Adds the node of the newest position to the length order.
void CanonicalKeyBucket::enter(std::size_t position) {
  const auto node = static_cast<std::uint32_t>(position);
  screen_->nodes.push_back(
      {.left = kNoNode, .right = kNoNode, .least = node, .priority = priorityOf(position)});
  screen_->root = insert(screen_->root, node);
}

void CanonicalKeyBucket::record(std::size_t position, std::int64_t length) {
  if (lengths_[position] == length) return;
  const auto node = static_cast<std::uint32_t>(position);
  // The node is found by its old key, then filed under the new one.
  screen_->root = erase(screen_->root, node);
  lengths_[position] = length;
  screen_->root = insert(screen_->root, node);
}

std::size_t CanonicalKeyBucket::lengthOrderDepth() const {
  if (!screen_ || screen_->root == kNoNode) return 0;
  std::size_t deepest = 0;
  std::vector<std::pair<std::uint32_t, std::size_t>> pending = {{screen_->root, 1}};
  while (!pending.empty()) {
    const auto [node, depth] = pending.back();
    pending.pop_back();
    deepest = std::max(deepest, depth);
    for (const std::uint32_t child : {screen_->nodes[node].left, screen_->nodes[node].right}) {
      if (child != kNoNode) pending.emplace_back(child, depth + 1);
    }
  }
  return deepest;
}

std::uint32_t CanonicalKeyBucket::leastOf(std::uint32_t node) const {
  return node == kNoNode ? kNoNode : screen_->nodes[node].least;
}

void CanonicalKeyBucket::update(std::uint32_t node) {
  Screen::Node& n = screen_->nodes[node];
  n.least = std::min({node, leastOf(n.left), leastOf(n.right)});
}

// Splits the subtree at `node` into the keys below `key` and the rest.
void CanonicalKeyBucket::split(std::uint32_t node, LengthKey key, std::uint32_t& below, std::uint32_t& rest) {
  if (node == kNoNode) {
    below = rest = kNoNode;
    return;
  }
  Screen::Node& n = screen_->nodes[node];
  if (keyOf(node) < key) {
    split(n.right, key, n.right, rest);
    below = node;
  } else {
    split(n.left, key, below, n.left);
    rest = node;
  }
  update(node);
}

// Joins two subtrees whose keys are all below, respectively all above, each other's.
std::uint32_t CanonicalKeyBucket::merge(std::uint32_t below, std::uint32_t rest) {
  if (below == kNoNode) return rest;
  if (rest == kNoNode) return below;
  std::vector<Screen::Node>& nodes = screen_->nodes;
  if (nodes[below].priority > nodes[rest].priority) {
    nodes[below].right = merge(nodes[below].right, rest);
    update(below);
    return below;
  }
  nodes[rest].left = merge(below, nodes[rest].left);
  update(rest);
  return rest;
}

// Files the detached node of `position` under its key in the subtree at `node`; returns the subtree's root.
std::uint32_t CanonicalKeyBucket::insert(std::uint32_t node, std::uint32_t position) {
  std::vector<Screen::Node>& nodes = screen_->nodes;
  if (node == kNoNode) {
    nodes[position].left = nodes[position].right = kNoNode;
    nodes[position].least = position;
    return position;
  }
  if (nodes[position].priority > nodes[node].priority) {
    split(node, keyOf(position), nodes[position].left, nodes[position].right);
    update(position);
    return position;
  }
  if (keyOf(position) < keyOf(node)) {
    nodes[node].left = insert(nodes[node].left, position);
  } else {
    nodes[node].right = insert(nodes[node].right, position);
  }
  update(node);
  return node;
}

// Takes the node of `position`, found by its current key, out of the subtree at `node`; returns the
// subtree's root.
std::uint32_t CanonicalKeyBucket::erase(std::uint32_t node, std::uint32_t position) {
  std::vector<Screen::Node>& nodes = screen_->nodes;
  if (node == position) return merge(nodes[node].left, nodes[node].right);
  if (keyOf(position) < keyOf(node)) {
    nodes[node].left = erase(nodes[node].left, position);
  } else {
    nodes[node].right = erase(nodes[node].right, position);
  }
  update(node);
  return node;
}

// The lowest position whose key lies in [from, to), or kNoNode.
std::uint32_t CanonicalKeyBucket::leastIn(LengthKey from, LengthKey to) const {
  const std::vector<Screen::Node>& nodes = screen_->nodes;
  // The topmost node inside the range: the keys of the range in its left subtree are those from `from`
  // on, and in its right subtree those below `to`.
  std::uint32_t top = screen_->root;
  while (top != kNoNode) {
    const LengthKey key = keyOf(top);
    if (key < from) {
      top = nodes[top].right;
    } else if (key >= to) {
      top = nodes[top].left;
    } else {
      break;
    }
  }
  if (top == kNoNode) return kNoNode;
  std::uint32_t least = top;
  for (std::uint32_t node = nodes[top].left; node != kNoNode;) {
    if (keyOf(node) < from) {
      node = nodes[node].right;
    } else {
      least = std::min({least, node, leastOf(nodes[node].right)});
      node = nodes[node].left;
    }
  }
  for (std::uint32_t node = nodes[top].right; node != kNoNode;) {
    if (keyOf(node) < to) {
      least = std::min({least, node, leastOf(nodes[node].left)});
      node = nodes[node].right;
    } else {
      node = nodes[node].left;
    }
  }
  return least;
}

CanonicalKeyBucket::NearWalk::NearWalk(const CanonicalKeyBucket& bucket, std::int64_t durationMs,
                                       std::int64_t limit)
    : bucket_(bucket) {
  constexpr std::size_t kLast = std::numeric_limits<std::size_t>::max();
  constexpr std::int64_t kLongest = std::numeric_limits<std::int64_t>::max();
  // durationMs >= 1 and limit >= 0, so the low end cannot overflow; the high end saturates.
  const std::int64_t low = std::max<std::int64_t>(1, durationMs - limit);
  const std::int64_t high = limit > kLongest - durationMs ? kLongest : durationMs + limit;
  // The unknown lengths (recorded as 0), then the window; no position reaches kLast.
  push({0, 0}, {1, 0});
  push({low, 0}, {high, kLast});
}

void CanonicalKeyBucket::NearWalk::push(LengthKey from, LengthKey to) {
  if (!(from < to)) return;
  const std::uint32_t least = bucket_.leastIn(from, to);
  if (least == kNoNode) return;
  ranges_.push_back({least, from, to});
  std::push_heap(ranges_.begin(), ranges_.end(),
                 [](const Range& a, const Range& b) { return a.least > b.least; });
}

bool CanonicalKeyBucket::NearWalk::next(std::size_t& position) {
  // The range handed out last is split only now, so that a walk that stops at its first id searches the
  // length order no more than it must.
  if (visited_) {
    const Range range = *visited_;
    visited_.reset();
    const LengthKey key = bucket_.keyOf(range.least);
    push(range.from, key);
    push({key.length, key.position + 1}, range.to);
  }
  if (ranges_.empty()) return false;
  std::pop_heap(ranges_.begin(), ranges_.end(),
                [](const Range& a, const Range& b) { return a.least > b.least; });
  visited_ = ranges_.back();
  ranges_.pop_back();
  position = visited_->least;
  return true;
}

}  // namespace mervane
