#include <strings.h>

#include "fen_dnn_string.h"

namespace {

struct DTypeName {
  fen_dnn_DType value;
  const char *text;
};

const DTypeName kDTypes[] = {
    {FEN_DNN_DTYPE_NONE, "none"},       {FEN_DNN_DTYPE_UINT8, "uint8"},     {FEN_DNN_DTYPE_UINT16, "uint16"},
    {FEN_DNN_DTYPE_UINT32, "uint32"},   {FEN_DNN_DTYPE_UINT64, "uint64"},   {FEN_DNN_DTYPE_INT8, "int8"},
    {FEN_DNN_DTYPE_INT16, "int16"},     {FEN_DNN_DTYPE_INT32, "int32"},     {FEN_DNN_DTYPE_INT64, "int64"},
    {FEN_DNN_DTYPE_FLOAT16, "float16"}, {FEN_DNN_DTYPE_FLOAT32, "float32"}, {FEN_DNN_DTYPE_FLOAT64, "float64"},
    {FEN_DNN_DTYPE_QUINT8, "quint8"},   {FEN_DNN_DTYPE_QUINT32, "quint32"}, {FEN_DNN_DTYPE_QINT8, "qint8"},
    {FEN_DNN_DTYPE_QINT32, "qint32"},   {FEN_DNN_DTYPE_CHAR, "char"},       {FEN_DNN_DTYPE_BOOL, "bool"},
    {FEN_DNN_DTYPE_GENERIC, "generic"},
};

const DTypeName *byValue(int32_t value) {
  for (const DTypeName &d : kDTypes) {
    if ((int32_t)d.value == value) return &d;
  }
  return nullptr;
}

}  // namespace

const char *fen_dnn_DTypeToText(int32_t dtype) {
  const DTypeName *d = byValue(dtype);
  return d ? d->text : "none";
}

fen_dnn_DType fen_dnn_TextToDType(const char *text) {
  for (const DTypeName &d : kDTypes) {
    if (text && strcasecmp(text, d.text) == 0) return d.value;
  }
  return FEN_DNN_DTYPE_NONE;
}

fen_dnn_Bool fen_dnn_DType_isValid(int32_t value) { return byValue(value) ? FEN_DNN_TRUE : FEN_DNN_FALSE; }
