#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/describe/class.hpp>

namespace portal {

// Text that few nodes carry (a document's URL, a frame's id): a single
// pointer while empty, so that a page of many thousand plain elements stays
// small in the mirror.
class SparseText {
 public:
  SparseText& operator=(std::string_view text) {
    text_ = text.empty() ? nullptr : std::make_unique<std::string>(text);
    return *this;
  }

 private:
  std::unique_ptr<std::string> text_;
};

// Members that few records carry, kept behind one pointer that stays null
// until the first of them is set. The decoder reads the members of T as if
// they were the owner's own, at this member's place in its description.
// Reading a record that has none gives an empty T.
template <class T>
class SparseRecord {
 public:
  const T* operator->() const { return record_ ? record_.get() : &none(); }
  const T& operator*() const { return *operator->(); }
  bool empty() const { return !record_; }
  // The record, made empty on first use.
  T& make() {
    if (!record_) record_ = std::make_unique<T>();
    return *record_;
  }

 private:
  static const T& none() {
    static const T empty;
    return empty;
  }
  std::unique_ptr<T> record_;
};

// A node the browser refers to only by its backend id.
struct BackendNode {
  std::int64_t nodeType = 0;
  std::string nodeName;
  std::int64_t backendNodeId = 0;
};
BOOST_DESCRIBE_STRUCT(BackendNode, (), (nodeType, nodeName, backendNodeId))

struct DomNode;

// What only documents, doctypes, frames, templates, shadow hosts, slots and
// pseudo-elements carry. On a page of many thousand plain elements, keeping
// these apart keeps the mirror small.
struct RareNodeMembers {
  SparseText documentURL;
  SparseText baseURL;
  SparseText publicId;
  SparseText systemId;
  SparseText internalSubset;
  SparseText xmlVersion;
  SparseText name;
  SparseText value;
  SparseText pseudoType;
  SparseText pseudoIdentifier;
  SparseText shadowRootType;
  SparseText frameId;
  std::shared_ptr<DomNode> contentDocument;
  std::vector<std::shared_ptr<DomNode>> shadowRoots;
  std::shared_ptr<DomNode> templateContent;
  std::vector<std::shared_ptr<DomNode>> pseudoElements;
  std::vector<BackendNode> distributedNodes;
  bool isSVG = false;
  SparseText compatibilityMode;
  std::unique_ptr<BackendNode> assignedSlot;
};
// In the order they are decoded, after the node's own.
BOOST_DESCRIBE_STRUCT(RareNodeMembers, (),
                      (documentURL, baseURL, publicId, systemId, internalSubset, xmlVersion, name, value, pseudoType,
                       pseudoIdentifier, shadowRootType, frameId, contentDocument, shadowRoots, templateContent,
                       pseudoElements, distributedNodes, isSVG, compatibilityMode, assignedSlot))

// One DOM node as the browser reported it. Shared by the mirror's node
// table, its parent's child list and any step that found it. Once in a
// mirror, `attributes`, `childNodeCount` and the child lists (`children`,
// `rare->shadowRoots`, `rare->pseudoElements`, `rare->distributedNodes`)
// change on the connection's I/O thread under the mirror's lock, and other
// threads read them under it (DomTracker::read); the other members are fixed
// once decoded.
struct DomNode {
  std::int64_t nodeId = 0;
  std::int64_t parentId = 0;
  std::int64_t backendNodeId = 0;
  std::int64_t nodeType = 0;
  std::string nodeName;
  std::string localName;
  std::string nodeValue;
  std::int64_t childNodeCount = 0;
  std::vector<std::shared_ptr<DomNode>> children;
  // Alternating names and values.
  std::vector<std::string> attributes;
  SparseRecord<RareNodeMembers> rare;
};
// The members the browser sends, in the order they are decoded.
BOOST_DESCRIBE_STRUCT(DomNode, (),
                      (nodeId, parentId, backendNodeId, nodeType, nodeName, localName, nodeValue, childNodeCount,
                       children, attributes, rare))

using DomNodePtr = std::shared_ptr<DomNode>;

}  // namespace portal
