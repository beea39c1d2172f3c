// Test-only tool on the map-aligner base: checks its parameters and shifts the spectra files'
// retention times by -shift seconds.
#include <zelvor_cli/APPLICATIONS/MapAlignerBase.h>

#include <zelvor/base/LogStream.h>

using namespace Zelvor;

// A tool on the map-aligner base whose main_ checks the parameters, then applies one linear
// transformation to every spectra file.
class DRUVAlignerProbe : public DRUVMapAlignerBase
{
public:
  DRUVAlignerProbe() : DRUVMapAlignerBase("AlignerProbe", "Checks map-aligner parameters.") {}

protected:
  void registerToolOptions_() override
  {
    registerOptionsAndFlagsMapAligners_("featureXML,consensusXML", REFERENCE_SAME_FORMAT);
    registerDoubleOption_("shift", "<seconds>", 0.0, "retention-time shift applied to the spectra files", false);
    registerSubsection_("model", "Model settings");
  }

  // Every subsection name gets the b_spline model defaults, whatever the name is.
  Param getSubsectionDefaults_(const std::string&) const override
  {
    return getModelDefaults("b_spline");
  }

  ExitCodes main_(int, const char**) override
  {
    // checkParameters_ decides validity, and a code other than SUCCESS is returned before any file
    // is read or written.
    const ExitCodes code = checkParameters_();
    if (code != SUCCESS) return code;
    const StringList spectra_in = getStringList_("in_spectra_files");
    const double shift = getDoubleOption_("shift");
    TransformationDescription trafo;
    // The points (0, shift) and (1000, 1000 + shift) fit a line of slope 1 and intercept shift;
    // with shift 5, a time of 200 maps to 205.
    trafo.setDataPoints(std::vector<std::pair<double, double>>{{0.0, shift}, {1000.0, 1000.0 + shift}});
    trafo.fitModel("linear");
    // Each input spectra file gets its own copy of the same transformation, so all of them get the
    // identical shift.
    transformSpectraFiles_(spectra_in, getStringList_("out_spectra_files"),
                           std::vector<TransformationDescription>(spectra_in.size(), trafo), true);
    return SUCCESS;
  }
};

int main(int argc, char** argv)
{
  return runTool<DRUVAlignerProbe>(argc, argv);
}
