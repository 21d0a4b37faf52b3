// Recipes: entries, their "recipe" box files and applying them to a
// network.
#include "fen_dnn_dnn_recipe.h"
#include "fen_dnn_dnn_items.h"

#include <stdio.h>
#include <string.h>

#include "fen_dnn_box.h"
#include "fen_dnn_check.h"
#include "fen_dnn_dnn_plan.h"
#include "fen_dnn_env.h"
#include "fen_dnn_log.h"

namespace {

using fen_dnn_items::dupText;
using fen_dnn_items::indexOf;
using fen_dnn_items::itemAt;
using fen_dnn_items::push;



void destroyEntry(fen_dnn_Env *env, fen_dnn_DnnRecipeEntry *e) {
  if (!e) return;
  fen_dnn_Params_cleanup(&e->params);
  fen_dnn_Env_free(env, e->layer);
  fen_dnn_Env_free(env, e->routine);
  fen_dnn_Env_free(env, e);
}

void clearEntries(fen_dnn_Env *env, fen_dnn_Array *entries) {
  for (int32_t i = 0; i < entries->length; ++i) destroyEntry(env, itemAt<fen_dnn_DnnRecipeEntry>(*entries, i));
  fen_dnn_Array_cleanup(entries);
}

int32_t findEntry(const fen_dnn_Array &entries, const char *layer) {
  for (int32_t i = 0; i < entries.length; ++i) {
    if (strcmp(itemAt<fen_dnn_DnnRecipeEntry>(entries, i)->layer, layer) == 0) return i;
  }
  return -1;
}

// Adds or replaces the entry of a layer in entries.
fen_dnn_Result addEntry(fen_dnn_Env *env, fen_dnn_Array *entries, const char *layer, const char *routine,
                        const fen_dnn_Params *params) {
  fen_dnn_DnnRoutineDesc desc;
  // A layer keeps its request in a fixed field; a longer one cannot be applied.
  if (fen_dnn_DnnRoutineDesc_fromText(&desc, routine) || strlen(routine) >= sizeof(((fen_dnn_DnnLayer *)0)->routine_desc))
    return FEN_DNN_ERROR_PARAM;
  fen_dnn_DnnRecipeEntry *e = (fen_dnn_DnnRecipeEntry *)fen_dnn_Env_malloc(env, sizeof(fen_dnn_DnnRecipeEntry));
  FEN_DNN_CHECK_RETURN(env, NULL == e, FEN_DNN_ERROR_MALLOC);
  memset(e, 0, sizeof *e);
  fen_dnn_construct_Params(&e->params, env);
  e->layer = dupText(env, layer);
  e->routine = dupText(env, routine);
  fen_dnn_Result ret = (e->layer && e->routine) ? FEN_DNN_OK : FEN_DNN_ERROR_MALLOC;
  if (!ret && params) ret = fen_dnn_Params_copy(&e->params, params);
  int32_t at = findEntry(*entries, layer);
  if (!ret && at >= 0) {
    destroyEntry(env, itemAt<fen_dnn_DnnRecipeEntry>(*entries, at));
    entries->items[at] = e;
    return FEN_DNN_OK;
  }
  if (!ret) ret = fen_dnn_Array_insert(entries, e, entries->length);
  if (ret) destroyEntry(env, e);
  return ret;
}

// The layer of that full name among every net the network owns.
fen_dnn_DnnLayer *findLayer(const fen_dnn_Dnn *dnn, const char *full_name) {
  const fen_dnn_Array &nets = *fen_dnn_Dnn_getOwnedNets(dnn);
  for (int32_t n = 0; n < nets.length; ++n) {
    const fen_dnn_DnnNet *net = itemAt<fen_dnn_DnnNet>(nets, n);
    for (int32_t i = 0; i < net->layers.length; ++i) {
      fen_dnn_DnnLayer *l = itemAt<fen_dnn_DnnLayer>(net->layers, i);
      if (strcmp(l->full_name, full_name) == 0) return l;
    }
  }
  return NULL;
}

// One entry box: "layer" and "routine" texts and an optional "params" text.
fen_dnn_Result readEntry(fen_dnn_BoxReader *reader, int32_t box, fen_dnn_Array *entries, fen_dnn_Env *env) {
  fen_dnn_String texts[3];
  const char *tags[3] = {"layer", "routine", "params"};
  fen_dnn_Result ret = FEN_DNN_OK;
  for (int i = 0; i < 3; ++i) {
    fen_dnn_construct_String(&texts[i], env);
    int32_t c = fen_dnn_BoxReader_find(reader, box, tags[i], -1);
    if (c < 0 && i < 2) ret |= FEN_DNN_ERROR_IO;
    else if (c >= 0 && reader->boxes[c].kind != FEN_DNN_BOX_LEAF) ret |= FEN_DNN_ERROR_IO;
    else if (c >= 0 && !ret) ret |= fen_dnn_BoxReader_readText(reader, c, &texts[i]);
  }
  fen_dnn_Params params;
  fen_dnn_construct_Params(&params, env);
  if (!ret && fen_dnn_Params_fromText(&params, fen_dnn_String_getText(&texts[2]))) ret = FEN_DNN_ERROR_IO;
  if (!ret) ret = addEntry(env, entries, fen_dnn_String_getText(&texts[0]), fen_dnn_String_getText(&texts[1]), &params);
  if (ret == FEN_DNN_ERROR_PARAM) ret = FEN_DNN_ERROR_IO;  // a descriptor that does not parse
  fen_dnn_Params_cleanup(&params);
  for (fen_dnn_String &t : texts) fen_dnn_String_cleanup(&t);
  return ret;
}

}  // namespace

fen_dnn_Result fen_dnn_construct_DnnRecipe(fen_dnn_DnnRecipe *self, fen_dnn_Env *env) {
  if (!self) return FEN_DNN_ERROR_PARAM;
  memset(self, 0, sizeof *self);
  self->env = env;
  return fen_dnn_construct_Array(&self->entries, env);
}

fen_dnn_Result fen_dnn_DnnRecipe_cleanup(fen_dnn_DnnRecipe *self) {
  if (!self) return FEN_DNN_OK;
  clearEntries(self->env, &self->entries);
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_DnnRecipe_add(fen_dnn_DnnRecipe *self, const char *layer, const char *routine,
                                     const fen_dnn_Params *params) {
  if (!self || !layer || !routine) return FEN_DNN_ERROR_PARAM;
  return addEntry(self->env, &self->entries, layer, routine, params);
}

const fen_dnn_DnnRecipeEntry *fen_dnn_DnnRecipe_find(const fen_dnn_DnnRecipe *self, const char *layer) {
  int32_t at = (self && layer) ? findEntry(self->entries, layer) : -1;
  return at >= 0 ? itemAt<fen_dnn_DnnRecipeEntry>(self->entries, at) : NULL;
}

fen_dnn_Result fen_dnn_DnnRecipe_read(fen_dnn_DnnRecipe *self, fen_dnn_IStream *stream, const char *password,
                                      int32_t password_length) {
  if (!self || !stream || password_length < 0) return FEN_DNN_ERROR_PARAM;
  fen_dnn_BoxReader reader;
  fen_dnn_construct_BoxReader(&reader, self->env);
  fen_dnn_Array entries;
  fen_dnn_construct_Array(&entries, self->env);
  fen_dnn_Result ret = fen_dnn_BoxReader_open(&reader, stream, "recipe", password, password_length);
  for (int32_t c = ret ? -1 : fen_dnn_BoxReader_find(&reader, 0, "entry", -1); c >= 0 && !ret;
       c = fen_dnn_BoxReader_find(&reader, 0, "entry", c))
    ret = readEntry(&reader, c, &entries, self->env);
  fen_dnn_BoxReader_cleanup(&reader);
  if (!ret) fen_dnn_Array_swap(&self->entries, &entries);
  clearEntries(self->env, &entries);
  return ret;
}

fen_dnn_Result fen_dnn_DnnRecipe_write(const fen_dnn_DnnRecipe *self, fen_dnn_OStream *stream, fen_dnn_Bool secret,
                                       const char *password, int32_t password_length) {
  if (!self || !stream || password_length < 0) return FEN_DNN_ERROR_PARAM;
  fen_dnn_BoxWriter w;
  fen_dnn_construct_BoxWriter(&w, self->env);
  fen_dnn_String text;
  fen_dnn_construct_String(&text, self->env);
  fen_dnn_Result ret = fen_dnn_BoxWriter_begin(&w, "recipe", secret ? 1 : 0);
  for (int32_t i = 0; !ret && i < self->entries.length; ++i) {
    const fen_dnn_DnnRecipeEntry *e = itemAt<fen_dnn_DnnRecipeEntry>(self->entries, i);
    ret |= fen_dnn_BoxWriter_open(&w, "entry");
    ret |= fen_dnn_BoxWriter_text(&w, "layer", e->layer);
    ret |= fen_dnn_BoxWriter_text(&w, "routine", e->routine);
    ret |= fen_dnn_String_setN(&text, "", 0);
    ret |= fen_dnn_Params_appendToString(&e->params, &text);
    ret |= fen_dnn_BoxWriter_text(&w, "params", fen_dnn_String_getText(&text));
    ret |= fen_dnn_BoxWriter_close(&w);
  }
  if (!ret) ret = fen_dnn_BoxWriter_finish(&w, stream, password, password_length, NULL);
  fen_dnn_String_cleanup(&text);
  fen_dnn_BoxWriter_cleanup(&w);
  return ret;
}

fen_dnn_Result fen_dnn_Dnn_tune(fen_dnn_Dnn *dnn, const fen_dnn_DnnRecipe *recipe) {
  if (!dnn || !recipe) return FEN_DNN_ERROR_PARAM;
  fen_dnn_Env *env = dnn->env;
  const fen_dnn_Array &entries = recipe->entries;
  for (int32_t i = 0; i < entries.length; ++i) {
    const fen_dnn_DnnRecipeEntry *e = itemAt<fen_dnn_DnnRecipeEntry>(entries, i);
    if (!findLayer(dnn, e->layer)) {
      fen_dnn_Env_beginLog(env, FEN_DNN_LOG_ERROR, NULL, "src_dnn/dnn4/fen_dnn_dnn_recipe", __LINE__);
      fen_dnn_Env_endLog(env, "fen_dnn_Dnn_tune(): no layer '%s' in the network.\n", e->layer);
      return FEN_DNN_ERROR_PARAM;
    }
  }
  // The new requests take effect at the next compile.
  fen_dnn_Result ret = fen_dnn_Dnn_uncompile(dnn);
  for (int32_t i = 0; i < entries.length; ++i) {
    const fen_dnn_DnnRecipeEntry *e = itemAt<fen_dnn_DnnRecipeEntry>(entries, i);
    fen_dnn_DnnLayer *l = findLayer(dnn, e->layer);
    snprintf(l->routine_desc, sizeof l->routine_desc, "%s", e->routine);
    ret |= fen_dnn_Params_copy(&l->routine_params, &e->params);
  }
  dnn->tuned = 1;
  return ret;
}
