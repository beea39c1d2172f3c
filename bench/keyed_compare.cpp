// Keyed comparison of two Parquet tables through the core library, for bench/run_keyed_compare_bench.sh.
// usage: keyed_compare FIRST SECOND KEY [THREADS]
#include <zelvor/analysis/tablecompare/ParquetTableComparator.h>

#include <chrono>
#include <cstdlib>
#include <iostream>

#ifdef _OPENMP
#include <omp.h>
#endif

// Returns 0 when the tables compare equal, 11 when they differ, and 2 on bad usage.
int main(int argc, char** argv)
{
  if (argc < 4)
  {
    std::cerr << "usage: keyed_compare FIRST SECOND KEY [THREADS]\n";
    return 2;
  }
#ifdef _OPENMP
  // Uses one OpenMP thread unless THREADS is given. Without OpenMP the argument is ignored.
  omp_set_num_threads(argc > 4 ? std::atoi(argv[4]) : 1);
#endif
  Zelvor::KeyedTableCompareSettings settings;
  settings.primary_key = {argv[3]};
  settings.max_reported = 5;
  const auto start = std::chrono::steady_clock::now();
  const auto result = Zelvor::ParquetTableComparator::compare(argv[1], argv[2], settings);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // The printed difference count adds not_listed to the sizes of both difference lists.
  std::cout << "rows compared: " << result.rows_compared << ", differences: "
            << result.value_differences.size() + result.key_differences.size() + result.not_listed << ", seconds: " << seconds
            << "\n";
  return result.equal ? 0 : 11;
}
