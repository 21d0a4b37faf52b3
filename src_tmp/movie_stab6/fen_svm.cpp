// The libsvm model wrapper.
#include "movie_stab6/fen_svm.h"

#include <libsvm/svm.h>
#include <stdio.h>
#include <string.h>

#include "fen_check.h"
#include "fen_eprintf.h"

namespace {

constexpr fen_Int32 kLineCapacity = 1024;
constexpr char kMaxIterNotice[] = "Exceeds max_iter in multiclass_prob";

// libsvm's notices during prediction go to the diagnostic printer; the one of
// the pairwise coupling is named after its routine.
void printNotice(const char *text) {
  if (strncmp(text, kMaxIterNotice, sizeof(kMaxIterNotice) - 1) == 0) {
    fen_eprintf("multiclass_probability(): %s", text);
  } else {
    fen_eprintf("%s", text);
  }
}

void setDefaults(fen_Svm *self) {
  self->line_buf = nullptr;
  self->line_capacity = kLineCapacity;
  memcpy(self->model_file_path, FEN_SVM_DEFAULT_MODEL_PATH, sizeof(FEN_SVM_DEFAULT_MODEL_PATH));
}

void releaseModel(fen_Svm *self) {
  if (self->model != nullptr) svm_free_and_destroy_model(&self->model);
  self->model = nullptr;
}

bool isClassifier(const svm_model *p_model) {
  const int type = svm_get_svm_type(p_model);
  return type == C_SVC || type == NU_SVC || type == ONE_CLASS;
}

}  // namespace

extern "C" {

fen_Int32 fen_Svm_getBufferSize(void) { return (fen_Int32)sizeof(fen_Svm); }

fen_Result fen_construct_Svm(fen_Svm *self, fen_Env *p_env) {
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  memset(self, 0, sizeof(*self));
  setDefaults(self);
  self->predicted_label = -1;
  self->p_env = p_env;
  return FEN_OK;
}

fen_Result fen_destruct_Svm(fen_Svm *self) {
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  releaseModel(self);
  return FEN_OK;
}

fen_Result fen_Svm_setModelFilePath(fen_Svm *self, const char *path) {
  FEN_REQUIRE(self != nullptr && path != nullptr, FEN_ERROR_PARAM);
  const size_t len = strnlen(path, FEN_SVM_PATH_CAPACITY);
  FEN_REQUIRE(len < FEN_SVM_PATH_CAPACITY, FEN_ERROR_PARAM);
  memcpy(self->model_file_path, path, len + 1);
  return FEN_OK;
}

fen_Result fen_Svm_init(fen_Svm *self) {
  fen_Result ret = FEN_OK;
  FILE *fp = nullptr;
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  releaseModel(self);
  FEN_CHECK_VALUE(ret, (fp = fopen(self->model_file_path, "r")) != nullptr, FEN_ERROR_PARAM, L_EXIT);
  fclose(fp);
  FEN_CHECK_VALUE(ret, (self->model = svm_load_model(self->model_file_path)) != nullptr, FEN_ERROR_STATE, L_EXIT);
  // Regression models predict values, not labels.
  FEN_CHECK_COND(ret, isClassifier(self->model), FEN_ERROR_STATE, L_EXIT);
L_EXIT:
  if (FEN_IS_ERROR(ret)) releaseModel(self);
  return ret;
}

fen_Result fen_Svm_predict_probability(fen_Svm *self, const struct svm_node *x, double *prob_estimates) {
  FEN_REQUIRE(self != nullptr && x != nullptr && prob_estimates != nullptr, FEN_ERROR_PARAM);
  FEN_REQUIRE(self->model != nullptr, FEN_ERROR_STATE);
  svm_set_print_string_function(printNotice);
  self->predicted_label = (fen_Int32)svm_predict_probability(self->model, x, prob_estimates);
  return FEN_OK;
}

fen_Result fen_Svm_recycle(fen_Svm *self) {
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  releaseModel(self);
  setDefaults(self);
  return FEN_OK;
}

}  // extern "C"
