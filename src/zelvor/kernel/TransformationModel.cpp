/*
 * Fits a mapping from one numeric scale to another and evaluates it. create picks a model class by
 * type name, and each constructor copies the caller's settings, adds any missing keys from
 * getDefaultSettings, then fits to the data points. After that, evaluate uses only the stored fit.
 * The models share the Line helper for least-squares fits and end extrapolation, and the
 * interpolated and lowess models both give sorted, duplicate-free knots to an Interpolator.
 * Settings are text, read through settingAsString, settingAsDouble and settingAsFlag, which throw
 * on missing or malformed values.
 */
#include <zelvor/kernel/TransformationModel.h>

#include <zelvor/base/Exception.h>
#include <zelvor/base/Median.h>
#include <zelvor/base/Statistics.h>

#include <Eigen/Dense>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numeric>
#include <span>

namespace Zelvor
{
  namespace
  {
    using Points = std::vector<TransformationDataPoint>;

    // A straight line y = slope * x + intercept. Its default is the identity line, which fitLine
    // returns for empty input.
    struct Line
    {
      double slope = 1.0;
      double intercept = 0.0;
      double operator()(double x) const { return slope * x + intercept; }
    };

    // Ordinary least squares of y on x; a single point or no x range gives slope 1 through the mean.
    Line fitLine(const std::vector<double>& xs, const std::vector<double>& ys)
    {
      if (xs.empty()) return {};
      // The first member of the fit is used as the slope and the second as the intercept.
      if (const auto line = Math::leastSquaresLine(xs, ys)) return {line->first, line->second};
      const double n = static_cast<double>(xs.size());
      // Slope 1 with intercept mean(y) - mean(x), so the line passes through the mean point. For
      // example, (2,5) and (2,7) give intercept 6 - 2 = 4, so the line gives 6 at x = 2.
      return {1.0, std::accumulate(ys.begin(), ys.end(), 0.0) / n - std::accumulate(xs.begin(), xs.end(), 0.0) / n};
    }

    // Points sorted by x with equal x values merged into the mean of their y values.
    void sortedUnique(const Points& data, std::vector<double>& xs, std::vector<double>& ys)
    {
      // Sorts a copy so the caller's data keeps its order; stable_sort keeps equal-x points in
      // input order before they are averaged.
      Points sorted = data;
      std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
      xs.clear();
      ys.clear();
      std::size_t i = 0;
      while (i < sorted.size())
      {
        std::size_t j = i;
        double sum = 0.0;
        while (j < sorted.size() && sorted[j].first == sorted[i].first) sum += sorted[j++].second;
        xs.push_back(sorted[i].first);
        ys.push_back(sum / double(j - i));
        i = j;
      }
    }

    // emplace never overwrites an existing key, so the caller's values win and defaults only fill
    // keys that are absent.
    void completeSettings(TransformationModelSettings& settings, const TransformationModelSettings& defaults)
    {
      for (const auto& [key, value] : defaults) settings.emplace(key, value);
    }

    // Returns its input unchanged; settings_ stays empty because create passes it no settings.
    class IdentityModel : public TransformationModel
    {
    public:
      double evaluate(double value) const override { return value; }
    };

    class LinearModel : public TransformationModel
    {
    public:
      LinearModel(const Points& data, const TransformationModelSettings& settings)
      {
        settings_ = settings;
        // With no data, a given slope and intercept are used as they are, and settings_ is not
        // completed with defaults. When data is present, given slope and intercept are ignored and
        // overwritten after the fit.
        if (data.empty() && settings.count("slope") && settings.count("intercept"))
        {
          line_.slope = settingAsDouble(settings, "slope");
          line_.intercept = settingAsDouble(settings, "intercept");
          return;
        }
        completeSettings(settings_, getDefaultSettings("linear"));
        // Empty data without both slope and intercept cannot define a line.
        if (data.empty())
        {
          throw Exception::Precondition(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                        "A linear transformation needs at least one data point or a slope and intercept.");
        }
        std::vector<double> xs, ys;
        for (const auto& p : data)
        {
          xs.push_back(p.first);
          ys.push_back(p.second);
        }
        // A single point always takes the plain fitLine path, which gives slope 1 through that
        // point.
        if (settingAsFlag(settings_, "symmetric_regression") && data.size() > 1)
        {
          // Geometric-mean regression: treats both scales symmetrically.
          const Line yx = fitLine(xs, ys);
          const Line xy = fitLine(ys, xs);
          // Geometric mean of the y-on-x slope and the inverse of the x-on-y slope, keeping the
          // sign of the former. For example, slopes 1.8 and 0.45 give sqrt(4) = 2. A zero x-on-y
          // slope is replaced by 1 to avoid dividing by zero.
          const double slope = std::copysign(std::sqrt(std::fabs(yx.slope / (xy.slope == 0.0 ? 1.0 : xy.slope))), yx.slope);
          const double mx = std::accumulate(xs.begin(), xs.end(), 0.0) / xs.size();
          const double my = std::accumulate(ys.begin(), ys.end(), 0.0) / ys.size();
          // Puts the line through the point (mean x, mean y).
          line_ = {slope, my - slope * mx};
        }
        else
        {
          line_ = fitLine(xs, ys);
        }
        // Writes the line back in shortest round-trip form, so calling create with these settings
        // and no data rebuilds the same line.
        settings_["slope"] = formatNumber(line_.slope);
        settings_["intercept"] = formatNumber(line_.intercept);
      }
      double evaluate(double value) const override { return line_(value); }

    private:
      Line line_;
    };

    // Piecewise interpolation through sorted knots, with linear extrapolation.
    class Interpolator
    {
    public:
      Interpolator() = default;
      // The xs must be strictly increasing, as sortedUnique produces; ys may be any values of the
      // same length.
      Interpolator(std::vector<double> xs, std::vector<double> ys, const std::string& kind, const std::string& extrapolation)
        : xs_(std::move(xs)), ys_(std::move(ys)), kind_(kind)
      {
        const std::size_t n = xs_.size();
        // Includes input whose x values were all equal and so merged into one knot.
        if (n < 2)
        {
          throw Exception::Precondition(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                        "Interpolation needs at least two distinct data points.");
        }
        // A cubic spline needs at least 3 knots and Akima needs at least 5; with fewer knots, or
        // any other kind text, linear pieces are used. kind_ then names the method that operator()
        // dispatches on.
        if (kind_ == "cspline" && n >= 3) computeNaturalSpline_();
        else if (kind_ == "akima" && n >= 5) computeAkima_();
        else kind_ = "linear";
        if (kind_ == "linear") slopes_.clear();

        // "four-point-linear" with fewer than 4 knots, and any unknown text, fall back to
        // two-point slopes. Only the slopes of these fits are kept, because both intercepts are
        // replaced below.
        if (extrapolation == "global-linear")
        {
          lower_ = upper_ = fitLine(xs_, ys_);
        }
        else if (extrapolation == "four-point-linear" && n >= 4)
        {
          // Slopes from least-squares fits to the first four and the last four knots.
          lower_ = fitLine({xs_.begin(), xs_.begin() + 4}, {ys_.begin(), ys_.begin() + 4});
          upper_ = fitLine({xs_.end() - 4, xs_.end()}, {ys_.end() - 4, ys_.end()});
        }
        else // two-point-linear
        {
          lower_ = fitLine({xs_[0], xs_[1]}, {ys_[0], ys_[1]});
          upper_ = fitLine({xs_[n - 2], xs_[n - 1]}, {ys_[n - 2], ys_[n - 1]});
        }
        // Extrapolation lines pass through the end points so that the curve stays continuous.
        lower_.intercept = ys_.front() - lower_.slope * xs_.front();
        upper_.intercept = ys_.back() - upper_.slope * xs_.back();
      }

      // upper_bound finds the first knot above x, so knots k and i bracket x. For example, xs
      // {0,1,3} and x = 2 give i = 2, k = 1, h = 2, t = 0.5. At x == xs.back() the clamp picks the
      // last interval with t = 1.
      double operator()(double x) const
      {
        if (x < xs_.front()) return lower_(x);
        if (x > xs_.back()) return upper_(x);
        std::size_t i = std::upper_bound(xs_.begin(), xs_.end(), x) - xs_.begin();
        if (i == 0) i = 1;
        if (i >= xs_.size()) i = xs_.size() - 1;
        const std::size_t k = i - 1;
        const double h = xs_[i] - xs_[k];
        const double t = (x - xs_[k]) / h;
        if (kind_ == "cspline")
        {
          // Natural cubic spline from second derivatives.
          const double a = 1.0 - t, b = t;
          // Equals ys_[k] at t = 0 and ys_[i] at t = 1; the second-derivative terms bend the curve
          // between the knots.
          return a * ys_[k] + b * ys_[i] + ((a * a * a - a) * second_[k] + (b * b * b - b) * second_[i]) * h * h / 6.0;
        }
        if (kind_ == "akima")
        {
          // Hermite cubic with Akima slopes.
          const double t2 = t * t, t3 = t2 * t;
          // Hermite basis: value and slope match ys_[k] and slopes_[k] at t = 0 and ys_[i] and
          // slopes_[i] at t = 1; slopes are scaled by h because t runs over a unit interval.
          return (2 * t3 - 3 * t2 + 1) * ys_[k] + (t3 - 2 * t2 + t) * h * slopes_[k] + (-2 * t3 + 3 * t2) * ys_[i] +
                 (t3 - t2) * h * slopes_[i];
        }
        return ys_[k] + t * (ys_[i] - ys_[k]);
      }

    private:
      // Solves the tridiagonal system for second derivatives by forward elimination, then
      // back-substitution. Both end second derivatives are zero, because second_[0] and u[0] stay
      // 0.
      void computeNaturalSpline_()
      {
        const std::size_t n = xs_.size();
        second_.assign(n, 0.0);
        std::vector<double> u(n, 0.0);
        for (std::size_t i = 1; i + 1 < n; ++i)
        {
          // Fraction of the span from x[i-1] to x[i+1] taken by the left interval.
          const double sig = (xs_[i] - xs_[i - 1]) / (xs_[i + 1] - xs_[i - 1]);
          const double p = sig * second_[i - 1] + 2.0;
          second_[i] = (sig - 1.0) / p;
          // Change of secant slope across knot i, which drives its curvature.
          const double d = (ys_[i + 1] - ys_[i]) / (xs_[i + 1] - xs_[i]) - (ys_[i] - ys_[i - 1]) / (xs_[i] - xs_[i - 1]);
          u[i] = (6.0 * d / (xs_[i + 1] - xs_[i - 1]) - sig * u[i - 1]) / p;
        }
        second_[n - 1] = 0.0;
        // k-- > 0 runs k from n-2 down to 0 without unsigned wraparound.
        for (std::size_t k = n - 1; k-- > 0;) second_[k] = second_[k] * second_[k + 1] + u[k];
      }

      // m holds the segment slopes shifted by 2, with two slopes added at each end by continuing
      // the slope differences linearly.
      void computeAkima_()
      {
        const std::size_t n = xs_.size();
        std::vector<double> m(n + 3);
        for (std::size_t i = 0; i + 1 < n; ++i) m[i + 2] = (ys_[i + 1] - ys_[i]) / (xs_[i + 1] - xs_[i]);
        // For example, m[2] = 1 and m[3] = 3 give m[1] = -1 and m[0] = -3.
        m[1] = 2 * m[2] - m[3];
        m[0] = 2 * m[1] - m[2];
        m[n + 1] = 2 * m[n] - m[n - 1];
        m[n + 2] = 2 * m[n + 1] - m[n];
        slopes_.assign(n, 0.0);
        for (std::size_t i = 0; i < n; ++i)
        {
          // Each knot slope leans toward the neighbouring segment whose slope changes less. If
          // both changes are zero, the curve is locally straight and the two adjacent slopes are
          // averaged.
          const double w1 = std::fabs(m[i + 3] - m[i + 2]);
          const double w2 = std::fabs(m[i + 1] - m[i]);
          slopes_[i] = (w1 + w2 == 0.0) ? 0.5 * (m[i + 1] + m[i + 2]) : (w1 * m[i + 1] + w2 * m[i + 2]) / (w1 + w2);
        }
      }

      // second_ is filled only for "cspline" and slopes_ only for "akima".
      std::vector<double> xs_, ys_, second_, slopes_;
      std::string kind_;
      Line lower_, upper_;
    };

    class InterpolatedModel : public TransformationModel
    {
    public:
      // Fewer than two distinct x values make the Interpolator constructor throw.
      InterpolatedModel(const Points& data, const TransformationModelSettings& settings)
      {
        settings_ = settings;
        completeSettings(settings_, getDefaultSettings("interpolated"));
        std::vector<double> xs, ys;
        sortedUnique(data, xs, ys);
        interpolator_ = Interpolator(xs, ys, settingAsString(settings_, "interpolation_type"),
                                     settingAsString(settings_, "extrapolation_type"));
      }
      double evaluate(double value) const override { return interpolator_(value); }

    private:
      Interpolator interpolator_;
    };

    // Locally weighted regression (tricube kernel, bisquare robustness), interpolated between the fitted points.
    class LowessModel : public TransformationModel
    {
    public:
      LowessModel(const Points& data, const TransformationModelSettings& settings)
      {
        settings_ = settings;
        completeSettings(settings_, getDefaultSettings("lowess"));
        std::vector<double> xs, ys;
        sortedUnique(data, xs, ys);
        const std::size_t n = xs.size();
        if (n < 2)
        {
          throw Exception::Precondition(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                        "A lowess transformation needs at least two distinct data points.");
        }
        // span is clamped to [0,1], and num_iterations is truncated with negative values treated
        // as 0.
        const double span = std::clamp(settingAsDouble(settings_, "span"), 0.0, 1.0);
        const int iterations = std::max(0, int(settingAsDouble(settings_, "num_iterations")));
        // Neighbourhood size: ceil(span * n) clamped to [2, n]; for example, n = 10 with the
        // default span gives 7.
        const std::size_t window = std::clamp<std::size_t>(std::size_t(std::ceil(span * n)), 2, n);

        std::vector<double> fitted(n), robustness(n, 1.0), weights;
        // Runs iterations + 1 passes. The first uses robustness 1 everywhere, and each later pass
        // downweights points with large residuals.
        for (int iteration = 0; iteration <= iterations; ++iteration)
        {
          for (std::size_t i = 0; i < n; ++i)
          {
            // The window of the nearest neighbours of x_i.
            std::size_t lo = 0;
            // Starts the window roughly centred on i and clamped inside [0, n); for example, n =
            // 10, window 7, i = 5 gives lo = 2, hi = 9.
            if (i + 1 > window / 2) lo = std::min(i - std::min(i, window / 2), n - window);
            std::size_t hi = lo + window;
            // Slides left while the point just outside on the left is closer than the current
            // right end, then right in the same way, which leaves the window on the nearest
            // neighbours of x_i.
            while (lo > 0 && xs[i] - xs[lo - 1] < xs[hi - 1] - xs[i]) { --lo; --hi; }
            while (hi < n && xs[hi] - xs[i] < xs[i] - xs[lo]) { ++lo; ++hi; }
            // Widened slightly so the farthest neighbour gets a tiny positive tricube weight
            // instead of zero.
            const double radius = std::max(xs[i] - xs[lo], xs[hi - 1] - xs[i]) * 1.000001;
            weights.clear();
            for (std::size_t j = lo; j < hi; ++j)
            {
              const double d = radius > 0 ? std::fabs(xs[j] - xs[i]) / radius : 0.0;
              // Tricube weight (1 - d³)³ times the robustness weight from the previous pass.
              weights.push_back((d < 1.0 ? std::pow(1.0 - d * d * d, 3) : 0.0) * robustness[j]);
            }
            const std::span<const double> x(xs.data() + lo, hi - lo), y(ys.data() + lo, hi - lo);
            // The fitted value is the weighted least-squares line over the window, evaluated at
            // x_i.
            if (const auto line = Math::leastSquaresLine(x, y, weights))
            {
              fitted[i] = line->first * xs[i] + line->second;
              continue;
            }
            // No x range under weight: the weighted mean (the point itself without weight).
            double sw = 0.0, swy = 0.0;
            for (std::size_t k = 0; k < weights.size(); ++k) sw += weights[k], swy += weights[k] * y[k];
            fitted[i] = sw > 0.0 ? swy / sw : ys[i];
          }
          // The final pass stops before recomputing robustness weights.
          if (iteration == iterations) break;
          std::vector<double> residuals(n);
          for (std::size_t i = 0; i < n; ++i) residuals[i] = std::fabs(ys[i] - fitted[i]);
          // Residuals beyond six times upperMedian(residuals) get zero weight. A zero scale ends
          // the passes and keeps the current fit.
          const double scale = 6.0 * upperMedian(residuals);
          if (scale <= 0.0) break;
          for (std::size_t i = 0; i < n; ++i)
          {
            const double u = residuals[i] / scale;
            // Bisquare weight; for example, a residual at half the scale gives u = 0.5 and weight
            // 0.5625.
            robustness[i] = u < 1.0 ? (1 - u * u) * (1 - u * u) : 0.0;
          }
        }
        // The smoothed values at the distinct xs become the interpolation knots.
        interpolator_ = Interpolator(xs, fitted, settingAsString(settings_, "interpolation_type"),
                                     settingAsString(settings_, "extrapolation_type"));
      }
      double evaluate(double value) const override { return interpolator_(value); }

    private:
      Interpolator interpolator_;
    };

    // Penalised least-squares cubic B-spline on evenly spaced knots.
    class BSplineModel : public TransformationModel
    {
    public:
      BSplineModel(const Points& data, const TransformationModelSettings& settings)
      {
        settings_ = settings;
        completeSettings(settings_, getDefaultSettings("b_spline"));
        std::vector<double> xs, ys;
        for (const auto& p : data)
        {
          xs.push_back(p.first);
          ys.push_back(p.second);
        }
        // Repeated x values are allowed here, but at least two distinct values are required below.
        if (xs.size() < 2)
        {
          throw Exception::Precondition(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                        "A b_spline transformation needs at least two data points.");
        }
        xmin_ = *std::min_element(xs.begin(), xs.end());
        xmax_ = *std::max_element(xs.begin(), xs.end());
        if (xmax_ <= xmin_)
        {
          throw Exception::Precondition(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                        "A b_spline transformation needs data points with distinct values.");
        }
        const double wavelength = settingAsDouble(settings_, "wavelength");
        // Interval count: ceil(range / wavelength) when wavelength is positive, otherwise
        // num_nodes + 1 (6 by default). For example, range 10 with wavelength 3 gives 4. It is
        // then clamped to [1, points - 1].
        int intervals = wavelength > 0.0 ? int(std::ceil((xmax_ - xmin_) / wavelength))
                                         : int(settingAsDouble(settings_, "num_nodes")) + 1;
        intervals = std::clamp(intervals, 1, std::max(1, int(xs.size()) - 1));
        intervals_ = intervals;
        // A uniform cubic B-spline over this many intervals has intervals + 3 basis functions.
        const int basis = intervals_ + 3;

        // Builds the normal equations point by point. Each point touches only 4 consecutive bases,
        // so it adds only to one 4 by 4 block.
        Eigen::MatrixXd a = Eigen::MatrixXd::Zero(basis, basis);
        Eigen::VectorXd b = Eigen::VectorXd::Zero(basis);
        for (std::size_t i = 0; i < xs.size(); ++i)
        {
          double values[4];
          const int first = basisAt_(xs[i], values);
          for (int r = 0; r < 4; ++r)
          {
            b(first + r) += values[r] * ys[i];
            for (int c = 0; c < 4; ++c) a(first + r, first + c) += values[r] * values[c];
          }
        }
        // Small second-difference penalty keeps sparse intervals well defined.
        const double lambda = 1e-6 * (a.trace() / basis + 1.0);
        // Adds lambda times DᵀD, where D takes second differences of neighbouring coefficients.
        // This penalises bending and keeps the matrix solvable when intervals hold no points;
        // lambda grows with the mean diagonal entry.
        for (int k = 0; k + 2 < basis; ++k)
        {
          const double d[3] = {1.0, -2.0, 1.0};
          for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) a(k + r, k + c) += lambda * d[r] * d[c];
        }
        coefficients_.resize(basis);
        // The system is symmetric, so an LDLT factorisation solves it.
        const Eigen::VectorXd solution = a.ldlt().solve(b);
        for (int k = 0; k < basis; ++k) coefficients_[k] = solution(k);

        // "constant" holds the end values. "global_linear" uses the full least-squares line with
        // its own intercept, so that line need not meet the spline at the ends. Any other text
        // continues the spline with a one-sided finite-difference slope over h.
        const std::string extrapolation = settingAsString(settings_, "extrapolate");
        const double h = (xmax_ - xmin_) * 1e-6;
        const double y0 = spline_(xmin_), y1 = spline_(xmax_);
        if (extrapolation == "constant")
        {
          lower_ = {0.0, y0};
          upper_ = {0.0, y1};
        }
        else if (extrapolation == "global_linear")
        {
          lower_ = upper_ = fitLine(xs, ys);
        }
        else // "linear" and "b_spline": continue along the slope at the ends
        {
          lower_.slope = (spline_(xmin_ + h) - y0) / h;
          upper_.slope = (y1 - spline_(xmax_ - h)) / h;
          lower_.intercept = y0 - lower_.slope * xmin_;
          upper_.intercept = y1 - upper_.slope * xmax_;
        }
      }

      double evaluate(double value) const override
      {
        if (value < xmin_) return lower_(value);
        if (value > xmax_) return upper_(value);
        return spline_(value);
      }

    private:
      // Values of the four non-zero uniform cubic B-spline bases at x; returns the first basis index.
      int basisAt_(double x, double values[4]) const
      {
        // Each of intervals_ equal steps spans one interval. For example, range [0,10] with 4
        // intervals gives step 2.5, so x = 6 gives u = 2.4, k = 2 and t = 0.4. Clamping k maps x
        // == xmax_ to the last interval with t = 1.
        const double step = (xmax_ - xmin_) / intervals_;
        double u = (x - xmin_) / step;
        int k = std::clamp(int(std::floor(u)), 0, intervals_ - 1);
        const double t = u - k;
        const double it = 1.0 - t;
        // The four weights sum to 1 for any t; at t = 0 they are 1/6, 4/6, 1/6 and 0.
        values[0] = it * it * it / 6.0;
        values[1] = (3 * t * t * t - 6 * t * t + 4) / 6.0;
        values[2] = (-3 * t * t * t + 3 * t * t + 3 * t + 1) / 6.0;
        values[3] = t * t * t / 6.0;
        return k;
      }

      // Sums the four non-zero basis values times their coefficients, starting at the index
      // basisAt_ returns.
      double spline_(double x) const
      {
        double values[4];
        const int first = basisAt_(x, values);
        double y = 0.0;
        for (int r = 0; r < 4; ++r) y += values[r] * coefficients_[first + r];
        return y;
      }

      double xmin_ = 0.0, xmax_ = 0.0;
      int intervals_ = 1;
      std::vector<double> coefficients_;
      // Extrapolation lines used by evaluate outside [xmin_, xmax_].
      Line lower_, upper_;
    };
  } // namespace

  std::vector<std::string> TransformationModel::getModelTypes()
  {
    // "none" and "identity" both create the same identity model.
    return {"none", "identity", "linear", "b_spline", "lowess", "interpolated"};
  }

  // The keys returned here are the ones completeSettings adds to a model's settings when the
  // caller leaves them out.
  TransformationModelSettings TransformationModel::getDefaultSettings(const std::string& type)
  {
    if (type == "none" || type == "identity") return {};
    if (type == "linear") return {{"symmetric_regression", "false"}};
    if (type == "b_spline") return {{"wavelength", "0"}, {"num_nodes", "5"}, {"extrapolate", "linear"}, {"boundary_condition", "2"}};
    if (type == "lowess")
    {
      return {{"span", "0.666666666666667"}, {"num_iterations", "3"}, {"delta", "-1"},
              {"interpolation_type", "cspline"}, {"extrapolation_type", "four-point-linear"}};
    }
    if (type == "interpolated") return {{"interpolation_type", "cspline"}, {"extrapolation_type", "two-point-linear"}};
    throw Exception::IllegalArgument(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, "Unknown transformation model '" + type + "'.");
  }

  // Unknown types throw the same exception as getDefaultSettings, and exceptions from the model
  // constructors pass through to the caller.
  std::unique_ptr<TransformationModel> TransformationModel::create(const std::string& type, const std::vector<TransformationDataPoint>& data,
                                                                   const TransformationModelSettings& settings)
  {
    if (type == "none" || type == "identity") return std::make_unique<IdentityModel>();
    if (type == "linear") return std::make_unique<LinearModel>(data, settings);
    if (type == "b_spline") return std::make_unique<BSplineModel>(data, settings);
    if (type == "lowess") return std::make_unique<LowessModel>(data, settings);
    if (type == "interpolated") return std::make_unique<InterpolatedModel>(data, settings);
    throw Exception::IllegalArgument(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, "Unknown transformation model '" + type + "'.");
  }

  // The whole text must parse: from_chars rejects leading spaces, a leading '+', trailing
  // characters and out-of-range values. A missing key throws ElementNotFound from settingAsString.
  double TransformationModel::settingAsDouble(const TransformationModelSettings& settings, const std::string& key)
  {
    const std::string text = settingAsString(settings, key);
    double value = 0.0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size())
    {
      throw Exception::ConversionError(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                       "Transformation setting '" + key + "' is no number: '" + text + "'");
    }
    return value;
  }

  std::string TransformationModel::settingAsString(const TransformationModelSettings& settings, const std::string& key)
  {
    const auto it = settings.find(key);
    if (it == settings.end()) throw Exception::ElementNotFound(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, key);
    return it->second;
  }

  // The match is exact and case-sensitive, so "True" or "1" throws.
  bool TransformationModel::settingAsFlag(const TransformationModelSettings& settings, const std::string& key)
  {
    const std::string text = settingAsString(settings, key);
    if (text == "true") return true;
    if (text == "false") return false;
    throw Exception::ConversionError(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                     "Transformation setting '" + key + "' must be 'true' or 'false', not '" + text + "'");
  }

  // to_chars without a format gives the shortest text that parses back to the same double, for
  // example 2.0 becomes "2". 64 characters are more than any double needs.
  std::string TransformationModel::formatNumber(double value)
  {
    char buffer[64];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof(buffer), value);
    return std::string(buffer, end);
  }
} // namespace Zelvor
