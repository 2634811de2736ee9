// SPDX-License-Identifier: MIT
// A stand-in for the JVM's JNI functions, just those the binding calls, over
// plain C++ objects. It lets the binding run in a native test, under the
// sanitizers, which a real JVM cannot load.
#ifndef CORVANE_FAKE_JNI_H
#define CORVANE_FAKE_JNI_H

#include <jni.h>

#include <cstring>
#include <string>
#include <vector>

namespace fake_jni {

// Every fake object starts with its class, as GetObjectClass needs.
// LackingStereo: a host's TunerData without its stereo field.
enum class Class { Reader, TunerData, LackingStereo, ShortArray, String };

struct Object {
	explicit Object(Class c) : cls(c) {}
	Class cls;
};

struct ShortArray : Object {
	explicit ShortArray(size_t n, jshort fill = 0x7777) : Object(Class::ShortArray), values(n, fill) {}
	std::vector<jshort> values;
};

struct TunerData : Object {
	explicit TunerData(Class c = Class::TunerData) : Object(c) {}
	ShortArray *block = nullptr;
	ShortArray *err = nullptr;
	jboolean groupReady = 7, rdsSynchronized = 7, stereo = 7;  // 7: never written
	jint rssi = -7, frequency = -7;
};

struct Reader : Object {
	Reader() : Object(Class::Reader) {}
	TunerData *data = nullptr;
};

// A host's reader object with its TunerData and both arrays, wired as the
// Java classes wire them; `object()` is what a native method is given.
struct HostReader {
	ShortArray block{4}, err{4};
	TunerData data;
	Reader reader;
	HostReader()
	{
		data.block = &block;
		data.err = &err;
		reader.data = &data;
	}
	HostReader(const HostReader &) = delete;
	HostReader &operator=(const HostReader &) = delete;
	jobject object() { return reinterpret_cast<jobject>(&reader); }
};

// One JNI environment; `pending` is the exception a call left, if any.
class Env {
public:
	Env()
	{
		table_.GetObjectClass = get_object_class;
		table_.GetFieldID = get_field_id;
		table_.GetObjectField = get_object_field;
		table_.SetShortArrayRegion = set_short_array_region;
		table_.SetBooleanField = set_boolean_field;
		table_.SetIntField = set_int_field;
		table_.ExceptionCheck = exception_check;
		table_.FindClass = find_class;
		table_.ThrowNew = throw_new;
		table_.NewStringUTF = new_string_utf;
		handle_.env.functions = &table_;
		handle_.owner = this;
	}
	Env(const Env &) = delete;
	Env &operator=(const Env &) = delete;

	JNIEnv *env() { return &handle_.env; }

	std::string pending;          // class of the pending exception, or empty
	int calls_while_pending = 0;  // JNI calls made with an exception pending (must stay 0)
	std::string last_string;      // the text of the last NewStringUTF

private:
	// The JNIEnv a call receives leads back to its Env, so that threads with
	// an Env each, as in a JVM, do not share one.
	struct Handle {
		JNIEnv env;  // first: a JNIEnv pointer is the Handle's address
		Env *owner;
	};
	static Env &of(JNIEnv *e) { return *reinterpret_cast<Handle *>(e)->owner; }

	// A field ID names its class and field.
	struct Field {
		Class cls;
		const char *name;
		const char *signature;
	};
	static const Field *fields()
	{
		static const Field table[] = {
			{Class::Reader, "data", "Lmervale/rds/input/TunerData;"},
			{Class::TunerData, "block", "[S"},
			{Class::TunerData, "err", "[S"},
			{Class::TunerData, "groupReady", "Z"},
			{Class::TunerData, "rdsSynchronized", "Z"},
			{Class::TunerData, "stereo", "Z"},
			{Class::TunerData, "rssi", "I"},
			{Class::TunerData, "frequency", "I"},
			{Class::Reader, nullptr, nullptr},
		};
		return table;
	}

	// Class objects are the addresses of these tags.
	static jclass class_ref(Class c)
	{
		static Object tags[] = {Object(Class::Reader), Object(Class::TunerData),
					Object(Class::LackingStereo), Object(Class::ShortArray),
					Object(Class::String)};
		return reinterpret_cast<jclass>(&tags[static_cast<int>(c)]);
	}

	static Env &check(JNIEnv *e)
	{
		Env &self = of(e);
		if (!self.pending.empty())
			self.calls_while_pending++;
		return self;
	}

	static jclass JNICALL get_object_class(JNIEnv *e, jobject obj)
	{
		check(e);
		return class_ref(reinterpret_cast<Object *>(obj)->cls);
	}

	static jfieldID JNICALL get_field_id(JNIEnv *e, jclass cls, const char *name, const char *sig)
	{
		Env &self = check(e);
		Class c = reinterpret_cast<Object *>(cls)->cls;
		if (c == Class::LackingStereo) {
			if (std::strcmp(name, "stereo") == 0) {
				self.pending = "java/lang/NoSuchFieldError";
				return nullptr;
			}
			c = Class::TunerData;
		}
		for (const Field *f = fields(); f->name != nullptr; f++)
			if (f->cls == c && std::strcmp(f->name, name) == 0 &&
			    std::strcmp(f->signature, sig) == 0)
				return reinterpret_cast<jfieldID>(const_cast<Field *>(f));
		self.pending = "java/lang/NoSuchFieldError";
		return nullptr;
	}

	static const char *name_of(jfieldID id) { return reinterpret_cast<const Field *>(id)->name; }

	static jobject JNICALL get_object_field(JNIEnv *e, jobject obj, jfieldID id)
	{
		check(e);
		const std::string name = name_of(id);
		if (name == "data")
			return reinterpret_cast<jobject>(reinterpret_cast<Reader *>(obj)->data);
		auto *data = reinterpret_cast<TunerData *>(obj);
		return reinterpret_cast<jobject>(name == "block" ? data->block : data->err);
	}

	static void JNICALL set_short_array_region(JNIEnv *e, jshortArray array, jsize start, jsize len,
						   const jshort *buf)
	{
		Env &self = check(e);
		auto *a = reinterpret_cast<ShortArray *>(array);
		if (start < 0 || len < 0 ||
		    static_cast<size_t>(start) + static_cast<size_t>(len) > a->values.size()) {
			self.pending = "java/lang/ArrayIndexOutOfBoundsException";
			return;
		}
		std::memcpy(a->values.data() + start, buf, static_cast<size_t>(len) * sizeof(jshort));
	}

	static void JNICALL set_boolean_field(JNIEnv *e, jobject obj, jfieldID id, jboolean value)
	{
		check(e);
		auto *data = reinterpret_cast<TunerData *>(obj);
		const std::string name = name_of(id);
		(name == "groupReady" ? data->groupReady
		 : name == "stereo"   ? data->stereo
				      : data->rdsSynchronized) = value;
	}

	static void JNICALL set_int_field(JNIEnv *e, jobject obj, jfieldID id, jint value)
	{
		check(e);
		auto *data = reinterpret_cast<TunerData *>(obj);
		(std::string(name_of(id)) == "rssi" ? data->rssi : data->frequency) = value;
	}

	static jboolean JNICALL exception_check(JNIEnv *e)
	{
		return of(e).pending.empty() ? JNI_FALSE : JNI_TRUE;
	}

	static jclass JNICALL find_class(JNIEnv *e, const char *name)
	{
		check(e);
		static Object tag(Class::Reader);
		of(e).found_class = name;
		return reinterpret_cast<jclass>(&tag);
	}

	static jint JNICALL throw_new(JNIEnv *e, jclass, const char *)
	{
		Env &self = check(e);
		self.pending = self.found_class;
		return 0;
	}

	static jstring JNICALL new_string_utf(JNIEnv *e, const char *text)
	{
		Env &self = check(e);
		self.last_string = text;
		static Object string_object(Class::String);
		return reinterpret_cast<jstring>(&string_object);
	}

	JNINativeInterface_ table_{};
	Handle handle_{};
	std::string found_class;
};

}  // namespace fake_jni

#endif
