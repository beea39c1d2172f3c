/*
 * Holds the switches for isotope correction and normalisation as parameters, and applies the
 * isotope correction to one spectrum's reporter intensities. correct() takes the correction matrix
 * from the method and passes it with the extracted intensities to the non-negative least-squares
 * solver. The method pointer is stored as given and dereferenced on every correction, so it must
 * stay valid while this object is used.
 */
#include <zelvor/analysis/quantitation/IsobaricQuantifier.h>

#include <zelvor/analysis/quantitation/IsobaricQuantitationMethod.h>
#include <zelvor/analysis/quantitation/NonNegativeLeastSquaresSolver.h>
#include <zelvor/base/ParamFlag.h>

namespace Zelvor
{
  IsobaricQuantifier::IsobaricQuantifier(const IsobaricQuantitationMethod* method)
    : DefaultParamHandler("IsobaricQuantifier"), method_(method)
  {
    defaults_.setValue("isotope_correction", "true",
                       "Remove the isotope impurities of the kit from the reporter intensities (non-negative least squares).");
    defaults_.setValidStrings("isotope_correction", {"true", "false"});
    defaults_.setValue("normalization", "false",
                       "Scale every channel of a run so that its median ratio to the reference channel is 1.");
    defaults_.setValidStrings("normalization", {"true", "false"});
    defaultsToParam_();
  }

  std::vector<double> IsobaricQuantifier::correct(const std::vector<double>& extracted) const
  {
    if (!getFlag(param_, "isotope_correction")) return extracted;
    // A local copy of the matrix is handed to the solver, so the method's own matrix is not passed
    // in.
    Matrix<double> matrix = method_->getIsotopeCorrectionMatrix();
    std::vector<double> corrected;
    NonNegativeLeastSquaresSolver::solve(matrix, extracted, corrected);
    return corrected;
  }
} // namespace Zelvor
