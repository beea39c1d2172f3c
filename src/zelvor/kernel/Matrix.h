// A dense row-major matrix of plain values (isotope correction matrices and other small tables).
#pragma once

#include <cstddef>
#include <vector>

namespace Zelvor
{
  // Stores rows*cols values in one vector with element (r, c) at r*cols + c, e.g. (1, 2) of a
  // 3-column matrix is index 5; indexing does no bounds check.
  template <typename Value>
  class Matrix
  {
  public:
    Matrix() = default;
    Matrix(std::size_t rows, std::size_t cols, Value fill = Value()) : rows_(rows), cols_(cols), data_(rows * cols, fill) {}

    std::size_t rows() const { return rows_; }
    std::size_t cols() const { return cols_; }
    bool empty() const { return data_.empty(); }
    void clear()
    {
      rows_ = cols_ = 0;
      data_.clear();
    }
    void resize(std::size_t rows, std::size_t cols, Value fill = Value())
    {
      rows_ = rows;
      cols_ = cols;
      // Resizing discards the old contents: every element is refilled with fill, and values are
      // not kept at their positions.
      data_.assign(rows * cols, fill);
    }

    Value& operator()(std::size_t row, std::size_t col) { return data_[row * cols_ + col]; }
    const Value& operator()(std::size_t row, std::size_t col) const { return data_[row * cols_ + col]; }
    const std::vector<Value>& data() const { return data_; }

    // Defaulted equality compares dimensions as well as data, so 2x3 and 3x2 matrices with the
    // same values differ.
    bool operator==(const Matrix& other) const = default;

  private:
    std::size_t rows_ = 0;
    std::size_t cols_ = 0;
    std::vector<Value> data_;
  };
} // namespace Zelvor
