# The service, web site and payment provider origins: the one place they are configured.
# At run time ZERU_ZAVUZ_SERVICE_URL may replace the service origin (https, or http to loopback only).
set(ZZ_SERVICE_ORIGIN "https://api.zeruzavuz.ai" CACHE STRING "Origin of the transcription and account service")
set(ZZ_WEBSITE_ORIGIN "https://zeruzavuz.ai" CACHE STRING "Origin of the product web site")
set(ZZ_PAYMENT_ORIGIN "https://checkout.zeruzavuz.ai" CACHE STRING "Origin of the payment provider")
