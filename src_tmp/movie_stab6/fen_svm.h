// fen_Svm: loads a support-vector-machine classifier from a libsvm text
// model and classifies one feature vector at a time with class probability
// estimates. Loading, prediction and release are libsvm's own; the model
// lives on the system heap as libsvm allocates it.
//
// Feature vectors are libsvm node arrays: (index, value) pairs in rising
// index order, ended by a pair with index -1.
#pragma once

#include "fen_env.h"
#include "fen_types.h"

struct svm_model;
struct svm_node;

FEN_EXTERN_C_BEGIN

#define FEN_SVM_PATH_CAPACITY 256
#define FEN_SVM_DEFAULT_MODEL_PATH "blur_alleviatsor.model"

typedef struct fen_Svm {
  char *line_buf;               // the reader's line buffer (unused by libsvm's reader)
  fen_Int32 line_capacity;      // 1024 after construction and recycle
  char model_file_path[FEN_SVM_PATH_CAPACITY];
  struct svm_model *model;      // NULL while none is loaded
  fen_Int32 predicted_label;    // -1 after construction
  fen_Env *p_env;
} fen_Svm;

// The size of the object, which the caller reserves for it.
FEN_API fen_Int32 fen_Svm_getBufferSize(void);

// Defaults: no model, label -1, the path "blur_alleviatsor.model" (relative
// to the working directory). FEN_ERROR_PARAM for NULL.
FEN_API fen_Result fen_construct_Svm(fen_Svm *self, fen_Env *p_env);
// Releases the model, if any. FEN_ERROR_PARAM for NULL.
FEN_API fen_Result fen_destruct_Svm(fen_Svm *self);

// Copies the path. FEN_ERROR_PARAM, nothing changed: NULL self or path, a
// path of 256 characters or more.
FEN_API fen_Result fen_Svm_setModelFilePath(fen_Svm *self, const char *path);

// Loads the model at the path, releasing a model already held first.
// FEN_ERROR_PARAM: NULL self, or the file cannot be opened for reading.
// FEN_ERROR_STATE: libsvm cannot read the model (libsvm says why on
// standard error), or it is a regression model (its predictions are no
// labels). In both cases no model is held afterwards.
FEN_API fen_Result fen_Svm_init(fen_Svm *self);

// Classifies x: predicted_label = the label of the most probable class for a
// C-SVC model with probability information (prob_estimates, one double per
// class in the order of the model's labels, written), otherwise the label
// voted by the pairwise decision values (prob_estimates untouched).
// FEN_ERROR_PARAM for NULL self, x or estimates; FEN_ERROR_STATE without a
// model.
FEN_API fen_Result fen_Svm_predict_probability(fen_Svm *self, const struct svm_node *x, double *prob_estimates);

// Back to the constructed state: model released, default path, line buffer
// cleared, capacity 1024; the label is kept. FEN_ERROR_PARAM for NULL.
FEN_API fen_Result fen_Svm_recycle(fen_Svm *self);

FEN_EXTERN_C_END
