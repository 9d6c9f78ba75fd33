// The artifact-access server's repository: a small fixed model of adapters, artifact types with
// property, relationship, graphics-format and locator types, artifacts with properties, related
// artifacts and a hot-spot map. COM objects of the server are views onto these records (they
// hold the repository and an index), so that no object graph of references can form a cycle.
#pragma once
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "oleauto.h"

namespace artifacts {

struct Adapter {
  std::u16string name, version;
  std::vector<int> staticTypes;
  int hibernations = 0;
};

struct PropertyType {
  std::u16string name, key;
  int type;  // owning artifact type
  SHORT dataType;
  LONG semanticDataType, maxSize, id;
  bool dynamic;
};

struct RelationshipType {
  std::u16string name, key;
  int type;     // owning artifact type
  int related;  // artifact type of the related artifacts
  LONG cardinality, category, id;
  bool dynamic;
};

struct GraphicsFormat {
  std::u16string name, description, format;
};

struct Argument {
  std::u16string name, artifactTypeName;
  bool required;
  SHORT dataType;
  LONG semanticDataType;
  std::u16string defaultValue;
};

struct LocatorType {
  std::u16string typeName, adapterName, name;
  int artifactType;
  LONG id;
  bool relative;
  std::vector<int> arguments;
};

struct ArtifactType {
  std::u16string name, key;
  LONG classId;
  int adapter;
  bool dynamic, abstract, hotSpots;
  std::vector<int> supers, subs, properties, relationships, formats, locatorTypes;
};

struct Point {
  LONG x, y;
};

struct HotSpot {
  LONG left, top, right, bottom;
  int linked;
  std::vector<Point> points;
};

struct Artifact {
  std::u16string id, name, description;
  int type, adapter, parent;  // parent -1 for none
  std::map<int, std::u16string> textValues;  // property type -> value
  std::map<int, LONG> numberValues;
  std::map<int, std::vector<int>> related;  // relationship type -> artifacts
  LONG left, top, right, bottom;            // margins of the hot-spot map
  std::vector<HotSpot> hotSpots;
  bool needsRefresh = true;
  int refreshes = 0, unloads = 0, shows = 0;
  std::u16string lastRendering = {};  // "<format>:<file>" of the last RenderToFile
};

// Error codes of the server (FACILITY_ITF).
constexpr HRESULT QUARN_E_NOTFOUND = static_cast<HRESULT>(0x80040301);
constexpr HRESULT QUARN_E_TERMINATED = static_cast<HRESULT>(0x80040302);
constexpr HRESULT QUARN_E_BADINDEX = static_cast<HRESULT>(0x80040303);
constexpr HRESULT QUARN_E_UNSUPPORTED = static_cast<HRESULT>(0x80040304);
constexpr char16_t kErrorSource[] = u"Quarn.ArtifactServer";

struct Repository {
  std::vector<Adapter> adapters;
  std::vector<ArtifactType> types;
  std::vector<PropertyType> properties;
  std::vector<RelationshipType> relationships;
  std::vector<GraphicsFormat> formats;
  std::vector<LocatorType> locatorTypes;
  std::vector<Argument> arguments;
  std::vector<Artifact> artifacts;
  std::vector<std::u16string> log;
  bool loggingEnabled = true;
  bool terminated = false;
  int garbageCollections = 0;
  std::recursive_mutex lock;  // guards every record of the repository

  int findArtifact(const std::u16string &id) const;
  int findType(LONG classId) const;
  int findLocatorType(LONG id) const;
  int findProperty(int type, LONG id) const;
  int findRelationship(int type, LONG id) const;
};

std::shared_ptr<Repository> makeRepository();

}  // namespace artifacts
