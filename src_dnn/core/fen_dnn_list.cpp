#include <string.h>

#include "fen_dnn_array.h"
#include "fen_dnn_env.h"
#include "fen_dnn_node_pool.h"

namespace {

fen_dnn_ListFactory *poolOf(const fen_dnn_List *self) { return fen_dnn_nodePoolOf(self); }

}  // namespace

fen_dnn_Result fen_dnn_construct_ListFactory(fen_dnn_ListFactory *self, fen_dnn_Env *env) {
  fen_dnn_construct_Factory(self, env);
  self->element_size = (int32_t)sizeof(fen_dnn_ListNode);
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_ListFactory_cleanup(fen_dnn_ListFactory *self) { return fen_dnn_Factory_cleanup(self); }

fen_dnn_Result fen_dnn_construct_List(fen_dnn_List *self, fen_dnn_Env *env) {
  self->head = nullptr;
  self->tail = nullptr;
  self->count = 0;
  self->flags = 0;
  self->env_or_pool = env;
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_List_init(fen_dnn_List *self, fen_dnn_ListFactory *pool) {
  fen_dnn_Result ret = fen_dnn_List_cleanup(self);
  return ret | fen_dnn_attachNodePool<fen_dnn_construct_ListFactory>(self, pool);
}

fen_dnn_ListNode *fen_dnn_List_insert(fen_dnn_List *self, void *data, fen_dnn_ListNode *before) {
  if (!(self->flags & FEN_DNN_POOL_ATTACHED) && FEN_DNN_IS_ERROR(fen_dnn_List_init(self, nullptr))) return nullptr;
  auto *node = (fen_dnn_ListNode *)fen_dnn_Factory_alloc(poolOf(self));
  return node ? fen_dnn_List_link(self, node, data, before) : nullptr;
}

fen_dnn_ListNode *fen_dnn_List_link(fen_dnn_List *self, fen_dnn_ListNode *node, void *data, fen_dnn_ListNode *before) {
  node->data = data;
  node->next = before;
  node->prev = before ? before->prev : self->tail;
  if (node->prev) {
    node->prev->next = node;
  } else {
    self->head = node;
  }
  if (before) {
    before->prev = node;
  } else {
    self->tail = node;
  }
  self->count += 1;
  return node;
}

fen_dnn_ListNode *fen_dnn_List_unlink(fen_dnn_List *self, fen_dnn_ListNode *node) {
  if (!node) return nullptr;
  if (node->prev) {
    node->prev->next = node->next;
  } else {
    self->head = node->next;
  }
  if (node->next) {
    node->next->prev = node->prev;
  } else {
    self->tail = node->prev;
  }
  self->count -= 1;
  node->prev = node->next = nullptr;
  return node;
}

fen_dnn_Result fen_dnn_List_erase(fen_dnn_List *self, fen_dnn_ListNode *node) {
  if (!node) return FEN_DNN_OK;
  return fen_dnn_Factory_free(poolOf(self), fen_dnn_List_unlink(self, node));
}

fen_dnn_ListNode *fen_dnn_List_find(const fen_dnn_List *self, const void *data) {
  for (fen_dnn_ListNode *n = self->head; n; n = n->next) {
    if (n->data == data) return n;
  }
  return nullptr;
}

fen_dnn_Result fen_dnn_List_swap(fen_dnn_List *a, fen_dnn_List *b) {
  fen_dnn_List t = *a;
  *a = *b;
  *b = t;
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_List_clear(fen_dnn_List *self) {
  fen_dnn_Result ret = FEN_DNN_OK;
  while (self->head) ret |= fen_dnn_List_erase(self, self->head);
  return ret;
}

fen_dnn_Result fen_dnn_List_cleanup(fen_dnn_List *self) {
  fen_dnn_Result ret = fen_dnn_List_clear(self);
  return ret | fen_dnn_releaseNodePool(self);
}

fen_dnn_Result fen_dnn_construct_Container(fen_dnn_Container *self, fen_dnn_Env *env) {
  self->object_size = (int32_t)sizeof(fen_dnn_Factory);
  self->construct = fen_dnn_construct_Factory;
  self->destruct = fen_dnn_Factory_cleanup;
  self->get_base = fen_dnn_Factory_getBase;
  self->self = self;
  self->object = nullptr;
  self->owns = 0;
  self->env = env;
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_Container_init(fen_dnn_Container *self, fen_dnn_Factory *object) {
  fen_dnn_Result ret = fen_dnn_Container_cleanup(self);
  if (object) {
    self->object = object;
    return ret;
  }
  fen_dnn_Factory *own = (fen_dnn_Factory *)fen_dnn_Env_malloc(self->env, self->object_size);
  if (!own) return ret | FEN_DNN_ERROR_MALLOC;
  ret |= self->construct(own, self->env);
  self->object = own;
  self->owns = 1;
  return ret | fen_dnn_Factory_init(own, 0);
}

fen_dnn_Result fen_dnn_Container_cleanup(fen_dnn_Container *self) {
  fen_dnn_Result ret = FEN_DNN_OK;
  if (self->object && self->owns) {
    ret |= self->destruct(self->object);
    ret |= fen_dnn_Env_free(self->env, self->object);
  }
  self->object = nullptr;
  self->owns = 0;
  return ret;
}
