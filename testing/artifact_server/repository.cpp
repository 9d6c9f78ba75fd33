// The fixed contents of the artifact repository (see server.cpp for what each object answers).
#include "repository.h"

namespace artifacts {

// Exact comparison, so IDs differing in case do not match. The result is an index into artifacts,
// and -1 tells the caller that the ID is unknown.
int Repository::findArtifact(const std::u16string &id) const {
  for (size_t i = 0; i < artifacts.size(); ++i)
    if (artifacts[i].id == id) return static_cast<int>(i);
  return -1;
}

int Repository::findType(LONG classId) const {
  for (size_t i = 0; i < types.size(); ++i)
    if (types[i].classId == classId) return static_cast<int>(i);
  return -1;
}

int Repository::findLocatorType(LONG id) const {
  for (size_t i = 0; i < locatorTypes.size(); ++i)
    if (locatorTypes[i].id == id) return static_cast<int>(i);
  return -1;
}

// IDs repeat between types: 1 is Title in type 1 and Name in type 2. The search therefore stays
// within the properties the type lists. type has to be a valid index, so a -1 from findType must
// be caught before the call.
int Repository::findProperty(int type, LONG id) const {
  for (int p : types[static_cast<size_t>(type)].properties)
    if (properties[static_cast<size_t>(p)].id == id) return p;
  return -1;
}

int Repository::findRelationship(int type, LONG id) const {
  for (int r : types[static_cast<size_t>(type)].relationships)
    if (relationships[static_cast<size_t>(r)].id == id) return r;
  return -1;
}

// Records refer to one another by position in these vectors, so inserting or reordering an entry
// shifts what the stored indexes mean. supers and subs state the same link from both ends and have
// to agree.
std::shared_ptr<Repository> makeRepository() {
  auto r = std::make_shared<Repository>();
  r->adapters = {
      {u"Files", u"1.2", {0, 1, 2}},
      {u"Tracker", u"3.0", {2}},
  };
  //            name          key       classId adapter dynamic abstract hotSpots supers subs   properties relationships formats locatorTypes
  r->types = {
      {u"Item", u"item", 100, 0, false, true, false, {}, {1, 2}, {}, {}, {}, {}},
      {u"Document", u"doc", 101, 0, false, false, true, {0}, {}, {0, 1}, {0, 1}, {0, 1}, {0, 1}},
      {u"Person", u"person", 102, 0, true, false, false, {0}, {}, {2, 3}, {2}, {}, {0}},
  };
  //                 name       key      type dataType semantic maxSize id dynamic
  r->properties = {
      {u"Title", u"title", 1, VT_BSTR, 1, 80, 1, false},
      {u"Pages", u"pages", 1, VT_I4, 2, 4, 2, false},
      {u"Name", u"name", 2, VT_BSTR, 1, 40, 1, false},
      {u"Email", u"email", 2, VT_BSTR, 3, 60, 2, true},
  };
  //                    name            key      type related cardinality category id dynamic
  r->relationships = {
      {u"References", u"refs", 1, 1, 2, 1, 10, false},
      {u"Owner", u"owner", 1, 2, 1, 2, 11, false},
      {u"Wrote", u"wrote", 2, 1, 2, 3, 12, true},
  };
  r->formats = {
      {u"PNG", u"Portable Network Graphics", u"png"},
      {u"SVG", u"Scalable Vector Graphics", u"svg"},
  };
  r->locatorTypes = {
      {u"Document", u"Files", u"ById", 1, 1, false, {0}},
      {u"Document", u"Files", u"ByPath", 1, 2, true, {0, 1}},
  };
  // Default values are kept as text and converted when read, so the default of a VT_I4 argument
  // has to parse as a number.
  r->arguments = {
      {u"id", u"Document", true, VT_BSTR, 1, u"doc-1"},
      {u"depth", u"Document", false, VT_I4, 2, u"1"},
  };
  Artifact spec{u"doc-1", u"Specification", u"The system's specification", 1, 0, -1,
                {{0, u"Specification"}}, {{1, 42}}, {{0, {1}}, {1, {2}}}, 1, 2, 3, 4,
                {{5, 6, 7, 8, 1, {{10, 20}, {30, 40}}}}};
  // Relationship 0 is present with an empty list, which reads as an empty collection. Without the
  // key, asking for it would fail as a relationship the artifact does not have.
  Artifact guide{u"doc-2", u"Guide", u"A user's guide", 1, 0, 0, {{0, u"Guide"}}, {{1, 7}}, {{0, {}}, {1, {2}}},
                 0, 0, 0, 0, {}};
  Artifact ada{u"person-1", u"Ada", u"An author", 2, 0, -1, {{2, u"Ada"}, {3, u"ada@example.org"}}, {},
               {{2, {0, 1}}}, 0, 0, 0, 0, {}};
  r->artifacts = {spec, guide, ada};
  return r;
}

}  // namespace artifacts
