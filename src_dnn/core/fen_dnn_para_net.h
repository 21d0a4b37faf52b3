// fen_dnn_ParaNet: the task graph the executor (fen_dnn_Para) runs.
//
// A node is one task function applied to one object, split into a number
// of independent tasks (indices 0 .. count - 1) that may run on different
// workers at once; an edge a -> b lets b start only when every task of a
// has finished. The graph owns its nodes (a pool), keeps them in a
// topological order by levels once sorted, can strip nodes without work
// (bridging their edges), and during a run holds the two lists of nodes
// whose tasks may be handed out.
//
// The graph is built and changed by one thread. While an executor runs it
// ("under execution"), nodes cannot be added, deleted, connected or
// disconnected, and a node's function, object and task count can change
// only while none of its tasks has been handed out; refusals give
// FEN_DNN_ERROR_STATE with a failure report and change nothing. Every
// structural change clears the sorted flag; sorting is lazy.
#pragma once

#include "fen_dnn_array.h"

FEN_DNN_EXTERN_C_BEGIN

typedef struct fen_dnn_ParaNode fen_dnn_ParaNode;
typedef struct fen_dnn_ParaNet fen_dnn_ParaNet;
typedef struct fen_dnn_Para fen_dnn_Para;
typedef struct fen_dnn_TimeStat fen_dnn_TimeStat;

// The record every task receives as its third argument. Each worker keeps
// its own and rewrites it before each task; a task may read it only during
// its own call.
typedef struct fen_dnn_DnnForwardArg {
  int32_t task_num;                    // the running node's task count
  int32_t worker_index;                // 0: the calling thread
  int32_t worker_num;
  fen_dnn_ParaNode *node;
  fen_dnn_ParaNet *net;
  fen_dnn_Para *para;
} fen_dnn_DnnForwardArg;

typedef fen_dnn_Result (*fen_dnn_ParaTaskFn)(void *object, int32_t task_index, fen_dnn_DnnForwardArg *arg);

struct fen_dnn_ParaNode {
  fen_dnn_ParaTaskFn func;             // NULL: an empty node
  void *obj;
  int32_t task_num;
  int32_t caller_only;                 // 1: tasks run only on worker 0
  int32_t assigned_task_num;           // handed out in the current run
  int32_t finished_task_num;
  int32_t level;                       // -1 until sorted
  int32_t visits;                      // predecessors seen by the sort
  fen_dnn_List prev;                   // predecessors, each at most once
  fen_dnn_List next;                   // successors, each at most once
  int32_t stripped;                    // bypassed; counts as finished
  int32_t finished_prev_num;
  fen_dnn_List *runnable_list;         // the graph list the node stands in, or NULL
  fen_dnn_ListNode *runnable_entry;
  fen_dnn_TimeStat *time_stat;         // per-node wall time, or NULL
  int32_t initialised;
  fen_dnn_ParaNet *net;
  fen_dnn_Env *env;
};

struct fen_dnn_ParaNet {
  fen_dnn_Factory node_pool;
  fen_dnn_ListFactory list_pool;       // every list of the graph and its nodes
  fen_dnn_Array nodes;                 // topological order while sorted
  int32_t sorted;
  fen_dnn_List runnable;               // any worker may take these
  fen_dnn_List runnable_caller;        // only worker 0 may take these
  int32_t finished_num;                // nodes finished in the current run
  fen_dnn_Para *para;                  // the executor running the graph, or NULL
  int32_t initialised;
  fen_dnn_Env *env;
};

// Graph.

FEN_DNN_API fen_dnn_Result fen_dnn_construct_ParaNet(fen_dnn_ParaNet *self, fen_dnn_Env *env);
// Cleans up, then prepares the pools, the array and the lists; 0 or the
// cleanup's FEN_DNN_ERROR_STATE (under execution; nothing changes).
FEN_DNN_API fen_dnn_Result fen_dnn_ParaNet_init(fen_dnn_ParaNet *self);
// Deletes every node and releases everything; FEN_DNN_ERROR_STATE under execution.
FEN_DNN_API fen_dnn_Result fen_dnn_ParaNet_cleanup(fen_dnn_ParaNet *self);
// Deletes every node; FEN_DNN_ERROR_STATE under execution.
FEN_DNN_API fen_dnn_Result fen_dnn_ParaNet_clear(fen_dnn_ParaNet *self);
FEN_DNN_API fen_dnn_Bool fen_dnn_ParaNet_isUnderExecution(const fen_dnn_ParaNet *self);
// A new node (initialising the graph first when needed), or NULL under
// execution or when no node can be had.
FEN_DNN_API fen_dnn_ParaNode *fen_dnn_ParaNet_add(fen_dnn_ParaNet *self, fen_dnn_ParaTaskFn func, void *obj,
                                                  int32_t task_num);
// 0 (also for NULL); FEN_DNN_ERROR_PARAM for a node of another graph;
// FEN_DNN_ERROR_STATE under execution or when the node is not in the graph.
FEN_DNN_API fen_dnn_Result fen_dnn_ParaNet_del(fen_dnn_ParaNet *self, fen_dnn_ParaNode *node);
// Orders the nodes by level (a node's level is one more than its highest
// predecessor's), by address within a level. 0 when already sorted;
// FEN_DNN_ERROR_STATE ("Cyclic connection is found.") when the edges form a
// cycle, FEN_DNN_ERROR_MALLOC; on failure the order is left as it was and
// the graph stays unsorted.
FEN_DNN_API fen_dnn_Result fen_dnn_ParaNet_sort(fen_dnn_ParaNet *self);
// Sorts, strips every node without a function or without tasks, sorts
// again; the OR of the results (a failing first sort is returned at once).
FEN_DNN_API fen_dnn_Result fen_dnn_ParaNet_strip(fen_dnn_ParaNet *self);
// Prepares a run by executor: sorts (a cyclic graph is refused here, so no
// executor waits for nodes that never become runnable), resets every
// node's counters, counts stripped nodes as finished and, for an executor
// of more than one worker, lists the nodes without predecessors as
// runnable; then marks the graph as under execution. FEN_DNN_ERROR_STATE
// when another executor runs it, the sort's error, or FEN_DNN_ERROR_MALLOC
// when the list nodes of the run cannot be reserved (nothing marked then).
FEN_DNN_API fen_dnn_Result fen_dnn_ParaNet_startExecution(fen_dnn_ParaNet *self, fen_dnn_Para *para);
// Empties the runnable lists and clears the executor. 0.
FEN_DNN_API fen_dnn_Result fen_dnn_ParaNet_finishExecution(fen_dnn_ParaNet *self);

// Nodes.

FEN_DNN_API fen_dnn_Result fen_dnn_construct_ParaNode(fen_dnn_ParaNode *self, fen_dnn_Env *env);
// Cleans up, then sets function, object and task count; the node's lists
// use its graph's list pool. 0.
FEN_DNN_API fen_dnn_Result fen_dnn_ParaNode_init(fen_dnn_ParaNode *self, fen_dnn_ParaTaskFn func, void *obj,
                                                 int32_t task_num);
// Disconnects the node from all neighbours and destroys its statistic; the
// graph stays its owner.
FEN_DNN_API fen_dnn_Result fen_dnn_ParaNode_cleanup(fen_dnn_ParaNode *self);
FEN_DNN_API fen_dnn_Bool fen_dnn_ParaNode_isStripped(const fen_dnn_ParaNode *self);
// b runs after a. FEN_DNN_ERROR_STATE under execution or when a is
// stripped; FEN_DNN_ERROR_MALLOC (a half-made edge may stay: discard the graph).
FEN_DNN_API fen_dnn_Result fen_dnn_ParaNode_connect(fen_dnn_ParaNode *a, fen_dnn_ParaNode *b);
// Removes a -> b if present; FEN_DNN_ERROR_STATE under execution.
FEN_DNN_API fen_dnn_Result fen_dnn_ParaNode_disconnect(fen_dnn_ParaNode *a, fen_dnn_ParaNode *b);
FEN_DNN_API fen_dnn_Result fen_dnn_ParaNode_disconnectAll(fen_dnn_ParaNode *self);
// 0; FEN_DNN_ERROR_STATE when the node is stripped, or under execution
// once one of its tasks has been handed out.
FEN_DNN_API fen_dnn_Result fen_dnn_ParaNode_setFunc(fen_dnn_ParaNode *self, fen_dnn_ParaTaskFn func);
FEN_DNN_API fen_dnn_Result fen_dnn_ParaNode_setObj(fen_dnn_ParaNode *self, void *obj);
FEN_DNN_API fen_dnn_Result fen_dnn_ParaNode_setTaskNum(fen_dnn_ParaNode *self, int32_t task_num);
// A node with a function and tasks is left alone (0). Otherwise every
// predecessor is connected to every successor, the node's own edges are
// removed and it is marked stripped; it stays in the graph. An edge error
// is returned at once.
FEN_DNN_API fen_dnn_Result fen_dnn_ParaNode_strip(fen_dnn_ParaNode *self);
// Attaches a new statistic with that name and an 8-sample history,
// replacing any previous one; FEN_DNN_ERROR_MALLOC (none attached then).
FEN_DNN_API fen_dnn_Result fen_dnn_ParaNode_setTimeStat(fen_dnn_ParaNode *self, const char *name);
// 0; FEN_DNN_ERROR_STATE when the node has no statistic.
FEN_DNN_API fen_dnn_Result fen_dnn_ParaNode_removeTimeStat(fen_dnn_ParaNode *self);
// Counts the node as finished for each successor and appends every
// successor whose predecessors have all finished to its runnable list;
// *appended (when given) says whether any was. 0 or FEN_DNN_ERROR_MALLOC.
FEN_DNN_API fen_dnn_Result fen_dnn_ParaNode_moveNextNodesToRunnableListIfPossible(fen_dnn_ParaNode *self,
                                                                                fen_dnn_Bool *appended);

FEN_DNN_EXTERN_C_END
