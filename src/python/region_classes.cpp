// Region and ContigRegions: the exclusive regions of one reference contig, as region discovery
// returns them.
#include <string>
#include <tuple>

#include "python/class_builder.hpp"

namespace norvane::python {
namespace {

using regions::ContigRegions;
using regions::Region;

// Traits for Region, in the same shape as the other record classes: names, doc, attribute table
// and repr.
struct RegionClass {
  using Record = Region;
  static constexpr const char* qualified_name = "builtins.Region";
  static constexpr const char* constructor = "Region.__new__";
  static constexpr const char* doc = "Region(start, end, subsequence)\n--\n\nA struct representing a genomic region.";
  static constexpr auto attributes = std::tuple{
      Attribute<Region, std::uint64_t>{"start", &Region::start},
      Attribute<Region, std::uint64_t>{"end", &Region::end},
      Attribute<Region, std::string>{"subsequence", &Region::subsequence,
                                     "The extracted subsequence for this region (avoids storing the full contig)."},
  };

  // The length shown is the subsequence's byte length, whatever start and end say.
  static std::string repr(const Region& region) {
    // A region from 100 to 250 holding 150 bases shows as Region(start=100, end=250, len=150); the
    // bases themselves are left out.
    return "Region(start=" + std::to_string(region.start) + ", end=" + std::to_string(region.end) +
           ", len=" + std::to_string(region.subsequence.size()) + ")";
  }
};

// Traits for one contig's results: its header, its list of Region records and the full contig
// length.
struct ContigRegionsClass {
  using Record = ContigRegions;
  static constexpr const char* qualified_name = "builtins.ContigRegions";
  static constexpr const char* constructor = "ContigRegions.__new__";
  static constexpr const char* doc =
      "ContigRegions(header, regions, sequence_length)\n--\n\n"
      "A struct collecting all exclusive regions found in a contig.";
  static constexpr auto attributes = std::tuple{
      Attribute<ContigRegions, std::string>{"header", &ContigRegions::header},
      Attribute<ContigRegions, std::vector<Region>>{"regions", &ContigRegions::regions},
      Attribute<ContigRegions, std::uint64_t>{"sequence_length", &ContigRegions::sequence_length,
                                              "Full length of the original contig sequence (for visualization)."},
  };

  // The header goes in as it is, quotes unescaped.
  static std::string repr(const ContigRegions& contig) {
    // Counts the regions rather than listing them, e.g. ContigRegions(header='chr1',
    // num_regions=3, seq_len=5000).
    return "ContigRegions(header='" + contig.header + "', num_regions=" + std::to_string(contig.regions.size()) +
           ", seq_len=" + std::to_string(contig.sequence_length) + ")";
  }
};

}  // namespace

// Each type object comes from its traits struct above, one per record type.
PyTypeObject* region_class() { return class_object<RegionClass>(); }
PyTypeObject* contig_regions_class() { return class_object<ContigRegionsClass>(); }

PyObject* wrap(Region&& record) { return wrap_record<RegionClass>(std::move(record)); }
// Both overloads move their record into a new Python object, leaving the C++ one moved-from.
PyObject* wrap(ContigRegions&& record) { return wrap_record<ContigRegionsClass>(std::move(record)); }

// ContigRegions has no convert in this file, so here only Region values are copied back from
// Python.
bool convert(PyObject* value, Region& out) { return copy_record_of<RegionClass>(value, "Region", out); }

}  // namespace norvane::python
