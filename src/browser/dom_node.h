#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include <boost/describe/class.hpp>

namespace portal {

// A node the browser refers to only by its backend id.
struct BackendNode {
  std::int64_t nodeType = 0;
  std::string nodeName;
  std::int64_t backendNodeId = 0;
};
BOOST_DESCRIBE_STRUCT(BackendNode, (), (nodeType, nodeName, backendNodeId))

// One DOM node as the browser reported it. Shared by the mirror's node
// table, its parent's child list and any step that found it. `attributes`
// and the child lists change under `lock` (the tab's tracker thread writes;
// readers take it shared); the other members are fixed once decoded.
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
  std::string documentURL;
  std::string baseURL;
  std::string publicId;
  std::string systemId;
  std::string internalSubset;
  std::string xmlVersion;
  std::string name;
  std::string value;
  std::string pseudoType;
  std::string pseudoIdentifier;
  std::string shadowRootType;
  std::string frameId;
  std::shared_ptr<DomNode> contentDocument;
  std::vector<std::shared_ptr<DomNode>> shadowRoots;
  std::shared_ptr<DomNode> templateContent;
  std::vector<std::shared_ptr<DomNode>> pseudoElements;
  std::vector<BackendNode> distributedNodes;
  bool isSVG = false;
  std::string compatibilityMode;
  std::optional<BackendNode> assignedSlot;

  mutable std::shared_mutex lock;
};
// The members the browser sends, in the order they are decoded.
BOOST_DESCRIBE_STRUCT(DomNode, (),
                      (nodeId, parentId, backendNodeId, nodeType, nodeName, localName, nodeValue, childNodeCount,
                       children, attributes, documentURL, baseURL, publicId, systemId, internalSubset, xmlVersion, name,
                       value, pseudoType, pseudoIdentifier, shadowRootType, frameId, contentDocument, shadowRoots,
                       templateContent, pseudoElements, distributedNodes, isSVG, compatibilityMode, assignedSlot))

using DomNodePtr = std::shared_ptr<DomNode>;

}  // namespace portal
