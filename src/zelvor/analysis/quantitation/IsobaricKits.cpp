// The nine kits: reporter m/z (monoisotopic reporter ions) and default impurities per channel
// (percent at -2/-1/+1/+2 Da). The impurities are typical values of the vendors' certificates;
// every lot comes with its own, to be given in the method's 'correction_matrix'.
#include <zelvor/analysis/quantitation/IsobaricQuantitationMethod.h>

#include <zelvor/base/Exception.h>

#include <map>

namespace Zelvor
{
  namespace
  {
    // Exact reporter m/z by reporter key, built once on the first call. Keys ending in N or C
    // share a nominal mass but differ in exact m/z.
    const std::map<std::string, double>& tmtReporterMz()
    {
      static const std::map<std::string, double> mz = {
        {"126", 126.127726},  {"127N", 127.124761}, {"127C", 127.131081}, {"128N", 128.128116}, {"128C", 128.134436},
        {"129N", 129.131471}, {"129C", 129.137790}, {"130N", 130.134825}, {"130C", 130.141145}, {"131N", 131.138180},
        {"131C", 131.144500}, {"132N", 132.141535}, {"132C", 132.147855}, {"133N", 133.144890}, {"133C", 133.151210},
        {"134N", 134.148245}, {"134C", 134.154565}, {"135N", 135.151600}};
      return mz;
    }

    // Typical TMT impurities by nominal reporter mass (-2/-1/+1/+2).
    std::vector<double> tmtImpurities(const std::string& channel)
    {
      static const std::map<int, std::vector<double>> by_mass = {
        {126, {0.0, 0.0, 6.1, 0.0}}, {127, {0.0, 0.5, 6.7, 0.0}}, {128, {0.0, 1.1, 4.2, 0.0}},
        {129, {0.0, 1.7, 4.1, 0.0}}, {130, {0.0, 1.6, 2.1, 0.0}}, {131, {0.2, 3.2, 2.8, 0.0}},
        {132, {0.2, 3.3, 2.5, 0.0}}, {133, {0.3, 3.5, 2.2, 0.0}}, {134, {0.3, 3.8, 1.9, 0.0}},
        {135, {0.4, 4.0, 1.6, 0.0}}};
      // The first three characters give the nominal mass, so "127N" and "127C" read the same row.
      // at() throws std::out_of_range for an unlisted mass, and stoi throws on a non-numeric
      // prefix.
      return by_mass.at(std::stoi(channel.substr(0, 3)));
    }

    // channels are the names users see, and mz_keys picks the reporter entry for each by position,
    // so mz_keys must be at least as long as channels. An unknown key makes at() throw. The first
    // channel becomes the reference.
    IsobaricKitDefinition tmtKit(const std::string& name, const std::string& display, const std::string& modification,
                                 const std::vector<std::string>& channels, const std::vector<std::string>& mz_keys)
    {
      IsobaricKitDefinition kit;
      kit.name = name;
      kit.display_name = display;
      kit.label_modification = modification;
      kit.channel_names = channels;
      for (std::size_t i = 0; i < channels.size(); ++i)
      {
        kit.channel_mz.push_back(tmtReporterMz().at(mz_keys[i]));
        kit.default_impurities.push_back(tmtImpurities(mz_keys[i]));
      }
      kit.reference_channel = channels.front();
      return kit;
    }

    // The order of push_back here is the method numbering, since kitDefinition(type) returns entry
    // type-1. Inserting or reordering a kit renumbers every method after it.
    std::vector<IsobaricKitDefinition> buildKits()
    {
      std::vector<IsobaricKitDefinition> kits;

      IsobaricKitDefinition itraq4;
      itraq4.name = "itraq4plex";
      itraq4.display_name = "iTRAQ 4-plex";
      itraq4.channel_names = {"114", "115", "116", "117"};
      itraq4.channel_mz = {114.1112, 115.1082, 116.1116, 117.1149};
      itraq4.default_impurities = {{0.0, 1.0, 5.9, 0.2}, {0.0, 2.0, 5.6, 0.1}, {0.0, 3.0, 4.5, 0.1}, {0.1, 4.0, 3.5, 0.1}};
      itraq4.reference_channel = "114";
      itraq4.label_modification = "iTRAQ4plex";
      kits.push_back(itraq4);

      IsobaricKitDefinition itraq8;
      itraq8.name = "itraq8plex";
      itraq8.display_name = "iTRAQ 8-plex";
      itraq8.channel_names = {"113", "114", "115", "116", "117", "118", "119", "121"};
      itraq8.channel_mz = {113.1078, 114.1112, 115.1082, 116.1116, 117.1149, 118.1120, 119.1153, 121.1220};
      itraq8.default_impurities = {{0.0, 2.5, 3.0, 0.1}, {0.0, 1.0, 5.9, 0.2}, {0.0, 2.0, 5.6, 0.1}, {0.0, 3.0, 4.5, 0.1},
                                   {0.1, 4.0, 3.5, 0.1}, {0.1, 2.0, 3.0, 0.1}, {0.1, 2.0, 4.0, 0.1}, {0.1, 2.0, 3.0, 0.1}};
      itraq8.reference_channel = "113";
      itraq8.label_modification = "iTRAQ8plex";
      kits.push_back(itraq8);

      kits.push_back(tmtKit("tmt1plex", "TMT 1-plex (TMTzero)", "TMT", {"126"}, {"126"}));
      // The second channel is named "127" but takes the 127C reporter mass.
      kits.push_back(tmtKit("tmt2plex", "TMT 2-plex", "TMT2plex", {"126", "127"}, {"126", "127C"}));
      // Six plain channel names map to alternating N and C reporter entries, for example "128"
      // reads 128C.
      kits.push_back(tmtKit("tmt6plex", "TMT 6-plex", "TMT6plex", {"126", "127", "128", "129", "130", "131"},
                            {"126", "127N", "128C", "129N", "130C", "131N"}));
      const std::vector<std::string> ten = {"126", "127N", "127C", "128N", "128C", "129N", "129C", "130N", "130C", "131"};
      std::vector<std::string> ten_keys = ten;
      // The last channel keeps the name "131" but takes the 131N mass; the eleven-channel list
      // below names it "131N" instead.
      ten_keys.back() = "131N";
      kits.push_back(tmtKit("tmt10plex", "TMT 10-plex", "TMT6plex", ten, ten_keys));
      const std::vector<std::string> eleven = {"126", "127N", "127C", "128N", "128C", "129N",
                                               "129C", "130N", "130C", "131N", "131C"};
      kits.push_back(tmtKit("tmt11plex", "TMT 11-plex", "TMT6plex", eleven, eleven));
      std::vector<std::string> sixteen = eleven;
      // Five reporters are added to the eleven, giving sixteen channels; the list below adds two
      // more for eighteen.
      for (const char* c : {"132N", "132C", "133N", "133C", "134N"}) sixteen.push_back(c);
      kits.push_back(tmtKit("tmt16plex", "TMTpro 16-plex", "TMTpro", sixteen, sixteen));
      std::vector<std::string> eighteen = sixteen;
      for (const char* c : {"134C", "135N"}) eighteen.push_back(c);
      kits.push_back(tmtKit("tmt18plex", "TMTpro 18-plex", "TMTpro", eighteen, eighteen));
      return kits;
    }

    const std::vector<IsobaricKitDefinition>& kits()
    {
      // A function-local static is built once on first use, even under concurrent first calls, so
      // references returned by kitDefinition stay valid for the rest of the program.
      static const std::vector<IsobaricKitDefinition> all = buildKits();
      return all;
    }
  } // namespace

  const IsobaricKitDefinition& IsobaricQuantitationMethod::kitDefinition(int type)
  {
    // Valid types run from 1 to METHOD_COUNT. The index below is unchecked, so METHOD_COUNT must
    // not exceed the nine kits built.
    if (type < 1 || type > METHOD_COUNT)
    {
      throw Exception::IllegalArgument(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                       "unknown isobaric quantitation method number " + std::to_string(type));
    }
    return kits()[static_cast<std::size_t>(type - 1)];
  }

  std::unique_ptr<IsobaricQuantitationMethod> IsobaricQuantitationMethod::create(int type)
  {
    // An unknown type throws IllegalArgument from kitDefinition before anything is allocated.
    return std::make_unique<IsobaricQuantitationMethod>(kitDefinition(type));
  }

  std::string IsobaricQuantitationMethod::methodDisplayName(int type)
  {
    return kitDefinition(type).display_name;
  }
} // namespace Zelvor
