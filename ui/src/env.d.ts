/** The maker's web site origin, set by the build from the project's origin configuration. */
declare const __ZZ_WEBSITE_ORIGIN__: string;
