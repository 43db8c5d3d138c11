// Matrices: the CTM, its inverse and the operators on them.
#pragma once

#include "core/state/pdistate.h"

// Declares the operations on the job's affine matrices, in float and partly also in double, each
// taking the PDIState that holds the current matrix and its inverse. Those that return PDIStatus
// answer 0 for success; the void ones give the caller no failure to test.
const PDIMatrix* PDIRidentmatrix(PDIState* state, PDIMatrix* out);
void PDIRcurrentmatrix(PDIState* state, PDIMatrix* out);
void PDIRcurrentmatrixD(PDIState* state, PDIMatrixD* out);
void PDIGetInverseCTM(PDIState* state, PDIMatrix* out);
// Matrix products depend on order, and b comes before a here: swapped arguments still compile but
// generally give a different matrix.
void PDIRconcatmatrix(PDIState* state, const PDIMatrix* b, const PDIMatrix* a, PDIMatrix* out);
void PDIRconcatmatrixD(PDIState* state, const PDIMatrixD* b, const PDIMatrixD* a, PDIMatrixD* out);
void PDIRtransform(PDIState* state, float* x, float* y, const PDIMatrix* m);
void PDIRtransformD(PDIState* state, double* x, double* y, const PDIMatrixD* m);
void PDIRdtransform(PDIState* state, float* dx, float* dy, const PDIMatrix* m);
void PDIRdtransformD(PDIState* state, double* dx, double* dy, const PDIMatrixD* m);
PDIStatus PDIRitransform(PDIState* state, float* x, float* y, const PDIMatrix* m);
PDIStatus PDIRidtransform(PDIState* state, float* dx, float* dy, const PDIMatrix* m);
// A matrix whose a*d - b*c is 0, such as a=2, b=4, c=1, d=2, has no inverse, so test the status
// before using out.
PDIStatus PDIRinvertmatrix(PDIState* state, const PDIMatrix* m, PDIMatrix* out);
PDIStatus PDIRinvertmatrixD(PDIState* state, const PDIMatrixD* m, PDIMatrixD* out);
PDIStatus PDIMatrixCheckSkew(PDIState* state, const PDIMatrix* m);
PDIStatus PDIGetCTMStatus(PDIState* state);
void PDIRsetmatrix(PDIState* state, const PDIMatrix* m, const PDIMatrix* inverse);
void PDIRconcat(PDIState* state, const PDIMatrix* m);
void PDIRinitmatrix(PDIState* state);
void PDIRtranslate(PDIState* state, float tx, float ty, PDIMatrix* out);
void PDIRscale(PDIState* state, float sx, float sy, PDIMatrix* out);
void PDIRrotate(PDIState* state, float angle, PDIMatrix* out);
PDIStatus PDICTMNotFinite(PDIState* state);
