// Page curl: the geometry of the rolled sheet, computed once per call from
// the page frame's size P x Q.
#pragma once

struct CurlPoint {
    double x = 0, y = 0;
};

struct CurlGeometry {
    double P = 0, Q = 0;
    double theta = 0, R = 0;
    CurlPoint M, E, F;  // cylinder centre, touch point on the diagonal, far point
    double r = 0;       // cylinder radius, M.y
    double k0 = 0, k8 = 0, k16 = 0, k24 = 0;
    double alpha0 = 0;  // angle between the diagonal and the line (P, Q) - F
    double normA = 0;   // |(-P, -Q)|

    // Region tests of a page-frame point (i, n).
    bool L1(double i, double n) const { return i < (n - Q) * k0 + P; }
    bool L2(double i, double n) const { return i > (n - Q) * k8 + P; }
    bool L3(double i, double n) const { return n < (i - F.x) * k16 + F.y; }
    bool L4(double i, double n) const { return i > (n - Q) * k24 + P; }
    bool L5(double i, double n) const;
    // Angle at (P, Q) between the diagonal and the point.
    double Alpha(double i, double n) const;
};

// The geometry of a page frame P wide and Q high (both at least 1).
CurlGeometry MakeCurlGeometry(long P, long Q);
