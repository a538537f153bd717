/*
 * Implements eleven easing curves, each in in, out and in-out forms that map elapsed time t in
 * 0..d to a value running from b to b + c. The classes hold no state: one const instance of each
 * is made here and Instance returns a reference to it. Each equation goes through EASING_GUARD
 * (Linear's out forms via easeIn), which answers b + c at once when d is not positive; none clamps
 * t, so callers keep 0 <= t <= d.
 */
#include "uilib/ui_easing.h"

#include <cmath>
#include <numbers>

namespace DuiLib {

namespace {
constexpr double kPi = std::numbers::pi;
// The overshoot of the Back curves; a larger value swings further past the ends.
constexpr double kBackOvershoot = 1.70158;

// Every equation needs a positive duration; a zero or negative one means "already done".
#define EASING_GUARD(t, b, c, d) \
    if ((d) <= 0)                \
        return (b) + (c);
}  // namespace

// The instances live in this translation unit, made during static initialisation.
namespace {
const Back kBack;
const Bounce kBounce;
const Circ kCirc;
const Cubic kCubic;
const Elastic kElastic;
const Expo kExpo;
const Linear kLinear;
const Quad kQuad;
const Quart kQuart;
const Quint kQuint;
const Sine kSine;
}  // namespace

const Back& Back::Instance() {
    return kBack;
}
const Bounce& Bounce::Instance() {
    return kBounce;
}
const Circ& Circ::Instance() {
    return kCirc;
}
const Cubic& Cubic::Instance() {
    return kCubic;
}
const Elastic& Elastic::Instance() {
    return kElastic;
}
const Expo& Expo::Instance() {
    return kExpo;
}
const Linear& Linear::Instance() {
    return kLinear;
}
const Quad& Quad::Instance() {
    return kQuad;
}
const Quart& Quart::Instance() {
    return kQuart;
}
const Quint& Quint::Instance() {
    return kQuint;
}
const Sine& Sine::Instance() {
    return kSine;
}

// Outside 0..d the line just extends: t = 2d gives b + 2c.
double Linear::easeIn(double t, double b, double c, double d) const {
    EASING_GUARD(t, b, c, d)
    return c * t / d + b;
}
double Linear::easeOut(double t, double b, double c, double d) const {
    // A straight line has the same shape entering and leaving, so the out and in-out forms reuse
    // easeIn.
    return easeIn(t, b, c, d);
}
double Linear::easeInOut(double t, double b, double c, double d) const {
    return easeIn(t, b, c, d);
}

double Quad::easeIn(double t, double b, double c, double d) const {
    EASING_GUARD(t, b, c, d)
    t /= d;
    return c * t * t + b;
}
double Quad::easeOut(double t, double b, double c, double d) const {
    EASING_GUARD(t, b, c, d)
    t /= d;
    return -c * t * (t - 2) + b;
}
double Quad::easeInOut(double t, double b, double c, double d) const {
    EASING_GUARD(t, b, c, d)
    t /= d / 2;
    if (t < 1)
        return c / 2 * t * t + b;
    t -= 1;
    return -c / 2 * (t * (t - 2) - 1) + b;
}

double Cubic::easeIn(double t, double b, double c, double d) const {
    EASING_GUARD(t, b, c, d)
    t /= d;
    return c * t * t * t + b;
}
double Cubic::easeOut(double t, double b, double c, double d) const {
    EASING_GUARD(t, b, c, d)
    t = t / d - 1;
    return c * (t * t * t + 1) + b;
}
double Cubic::easeInOut(double t, double b, double c, double d) const {
    EASING_GUARD(t, b, c, d)
    t /= d / 2;
    if (t < 1)
        return c / 2 * t * t * t + b;
    t -= 2;
    return c / 2 * (t * t * t + 2) + b;
}

double Quart::easeIn(double t, double b, double c, double d) const {
    EASING_GUARD(t, b, c, d)
    t /= d;
    return c * t * t * t * t + b;
}
double Quart::easeOut(double t, double b, double c, double d) const {
    EASING_GUARD(t, b, c, d)
    t = t / d - 1;
    return -c * (t * t * t * t - 1) + b;
}
double Quart::easeInOut(double t, double b, double c, double d) const {
    EASING_GUARD(t, b, c, d)
    t /= d / 2;
    if (t < 1)
        return c / 2 * t * t * t * t + b;
    t -= 2;
    return -c / 2 * (t * t * t * t - 2) + b;
}

double Quint::easeIn(double t, double b, double c, double d) const {
    EASING_GUARD(t, b, c, d)
    t /= d;
    return c * t * t * t * t * t + b;
}
double Quint::easeOut(double t, double b, double c, double d) const {
    EASING_GUARD(t, b, c, d)
    t = t / d - 1;
    return c * (t * t * t * t * t + 1) + b;
}
double Quint::easeInOut(double t, double b, double c, double d) const {
    EASING_GUARD(t, b, c, d)
    t /= d / 2;
    if (t < 1)
        return c / 2 * t * t * t * t * t + b;
    t -= 2;
    return c / 2 * (t * t * t * t * t + 2) + b;
}

double Sine::easeIn(double t, double b, double c, double d) const {
    EASING_GUARD(t, b, c, d)
    return -c * std::cos(t / d * (kPi / 2)) + c + b;
}
double Sine::easeOut(double t, double b, double c, double d) const {
    EASING_GUARD(t, b, c, d)
    return c * std::sin(t / d * (kPi / 2)) + b;
}
double Sine::easeInOut(double t, double b, double c, double d) const {
    EASING_GUARD(t, b, c, d)
    return -c / 2 * (std::cos(kPi * t / d) - 1) + b;
}

double Expo::easeIn(double t, double b, double c, double d) const {
    EASING_GUARD(t, b, c, d)
    return t == 0 ? b : c * std::pow(2, 10 * (t / d - 1)) + b;
}
double Expo::easeOut(double t, double b, double c, double d) const {
    EASING_GUARD(t, b, c, d)
    return t == d ? b + c : c * (-std::pow(2, -10 * t / d) + 1) + b;
}
double Expo::easeInOut(double t, double b, double c, double d) const {
    EASING_GUARD(t, b, c, d)
    if (t == 0)
        return b;
    if (t == d)
        return b + c;
    t /= d / 2;
    if (t < 1)
        return c / 2 * std::pow(2, 10 * (t - 1)) + b;
    t -= 1;
    return c / 2 * (-std::pow(2, -10 * t) + 2) + b;
}

double Circ::easeIn(double t, double b, double c, double d) const {
    EASING_GUARD(t, b, c, d)
    t /= d;
    // For t outside 0..d the root's argument turns negative and the result is NaN.
    return -c * (std::sqrt(1 - t * t) - 1) + b;
}
double Circ::easeOut(double t, double b, double c, double d) const {
    EASING_GUARD(t, b, c, d)
    t = t / d - 1;
    return c * std::sqrt(1 - t * t) + b;
}
double Circ::easeInOut(double t, double b, double c, double d) const {
    EASING_GUARD(t, b, c, d)
    t /= d / 2;
    if (t < 1)
        return -c / 2 * (std::sqrt(1 - t * t) - 1) + b;
    t -= 2;
    return c / 2 * (std::sqrt(1 - t * t) + 1) + b;
}

double Back::easeIn(double t, double b, double c, double d) const {
    EASING_GUARD(t, b, c, d)
    const double s = kBackOvershoot;
    t /= d;
    // Dips below b first: at t = d/2 this is c * 0.25 * (2.70158 * 0.5 - 1.70158), about b -
    // 0.088c, before reaching b + c at t = d.
    return c * t * t * ((s + 1) * t - s) + b;
}
double Back::easeOut(double t, double b, double c, double d) const {
    EASING_GUARD(t, b, c, d)
    const double s = kBackOvershoot;
    t = t / d - 1;
    return c * (t * t * ((s + 1) * t + s) + 1) + b;
}
double Back::easeInOut(double t, double b, double c, double d) const {
    EASING_GUARD(t, b, c, d)
    const double s = kBackOvershoot * 1.525;
    t /= d / 2;
    if (t < 1)
        return c / 2 * (t * t * ((s + 1) * t - s)) + b;
    t -= 2;
    return c / 2 * (t * t * ((s + 1) * t + s) + 2) + b;
}

double Bounce::easeOut(double t, double b, double c, double d) const {
    EASING_GUARD(t, b, c, d)
    t /= d;
    // Four parabolas of the same curvature, 7.5625 being 2.75 squared; the first reaches b + c
    // exactly at t = d/2.75, the later ones bottom out at 0.75, 0.9375 and 0.984375 of c, each
    // bounce smaller.
    if (t < 1 / 2.75)
        return c * (7.5625 * t * t) + b;
    if (t < 2 / 2.75) {
        t -= 1.5 / 2.75;
        return c * (7.5625 * t * t + .75) + b;
    }
    if (t < 2.5 / 2.75) {
        t -= 2.25 / 2.75;
        return c * (7.5625 * t * t + .9375) + b;
    }
    t -= 2.625 / 2.75;
    return c * (7.5625 * t * t + .984375) + b;
}
double Bounce::easeIn(double t, double b, double c, double d) const {
    EASING_GUARD(t, b, c, d)
    return c - easeOut(d - t, 0, c, d) + b;
}
double Bounce::easeInOut(double t, double b, double c, double d) const {
    EASING_GUARD(t, b, c, d)
    if (t < d / 2)
        return easeIn(t * 2, 0, c, d) * .5 + b;
    return easeOut(t * 2 - d, 0, c, d) * .5 + c * .5 + b;
}

double Elastic::easeIn(double t, double b, double c, double d) const {
    EASING_GUARD(t, b, c, d)
    if (t == 0)
        return b;
    t /= d;
    // The ends are answered exactly rather than through pow and sin; p is a period of 0.3 of the
    // duration and s = p/4 shifts the sine so that at t = d its argument is -pi/2 and the value
    // lands on b + c.
    if (t == 1)
        return b + c;
    const double p = d * .3;
    const double s = p / 4;
    t -= 1;
    const double post = c * std::pow(2, 10 * t);
    return -(post * std::sin((t * d - s) * (2 * kPi) / p)) + b;
}
double Elastic::easeOut(double t, double b, double c, double d) const {
    EASING_GUARD(t, b, c, d)
    if (t == 0)
        return b;
    t /= d;
    if (t == 1)
        return b + c;
    const double p = d * .3;
    const double s = p / 4;
    // Mirror of easeIn: the swing around b + c decays by 2^(-10t) as t runs to 1.
    return c * std::pow(2, -10 * t) * std::sin((t * d - s) * (2 * kPi) / p) + c + b;
}
double Elastic::easeInOut(double t, double b, double c, double d) const {
    EASING_GUARD(t, b, c, d)
    if (t == 0)
        return b;
    t /= d / 2;
    // t now runs 0..2 against half the duration; both halves use a longer period, 0.45 of the
    // duration, and half amplitude.
    if (t == 2)
        return b + c;
    const double p = d * (.3 * 1.5);
    const double s = p / 4;
    if (t < 1) {
        t -= 1;
        const double post = c * std::pow(2, 10 * t);
        return -.5 * (post * std::sin((t * d - s) * (2 * kPi) / p)) + b;
    }
    t -= 1;
    const double post = c * std::pow(2, -10 * t);
    return post * std::sin((t * d - s) * (2 * kPi) / p) * .5 + c + b;
}

}  // namespace DuiLib
